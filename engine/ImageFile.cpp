/*
 * Implements ImageFile's two rules. The descriptor moves only through Release and Adopt and is
 * closed by Close. The raw file's name sits in a shared Temp, which unlinks the file when its last
 * holder goes, unless it was kept.
 */
#include "engine/ImageFile.h"

#include <unistd.h>

#include <utility>

namespace orb {

class ImageFile::Temp {
 public:
  Temp(std::string path, bool owned) : path_(std::move(path)), owned_(owned) {}
  // Only a file given by OwnRaw is removed; a file given by NameRaw, a kept file or an empty path
  // is left alone.
  ~Temp() {
    if (owned_ && !kept_ && !path_.empty()) ::unlink(path_.c_str());
  }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  const std::string& path() const { return path_; }
  bool owned() const { return owned_; }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool owned_;
  bool kept_ = false;
};

ImageFile::~ImageFile() { Close(); }

ImageFile& ImageFile::operator=(const ImageFile& other) {
  if (this != &other) {
    // Copies never hold a descriptor, so assigning a copy closes this record's descriptor and
    // keeps none.
    Close();
    raw_ = other.raw_;
  }
  return *this;
}

ImageFile::ImageFile(ImageFile&& other) noexcept : fd_(other.Release()), raw_(std::move(other.raw_)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    Adopt(other.Release());
    raw_ = std::move(other.raw_);
  }
  return *this;
}

void ImageFile::Adopt(int fd) {
  // Adopting the number already held must not close it.
  if (fd == fd_) return;
  Close();
  fd_ = fd < 0 ? -1 : fd;
}

int ImageFile::Release() { return std::exchange(fd_, -1); }

bool ImageFile::Close() {
  const int fd = Release();
  // A failed close returns false, yet the descriptor has already been forgotten.
  return fd < 0 || ::close(fd) == 0;
}

const std::string& ImageFile::RawPath() const {
  static const std::string kNone;
  return raw_ ? raw_->path() : kNone;
}

void ImageFile::OwnRaw(const std::string& path) {
  raw_ = path.empty() ? nullptr : std::make_shared<Temp>(path, true);
}

void ImageFile::NameRaw(const std::string& path) {
  raw_ = path.empty() ? nullptr : std::make_shared<Temp>(path, false);
}

bool ImageFile::OwnsRaw() const { return raw_ && raw_->owned(); }

void ImageFile::Keep() {
  if (raw_) raw_->Keep();
}

}  // namespace orb
