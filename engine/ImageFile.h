// The file a version's pixels are in: the descriptor a stream or reader has open on it, and
// the temporary raw image file the program made for the version (source forms 1 and 2).
//
// The descriptor belongs to one record alone: it is closed when the record goes, and a copy
// of the record holds none (two records holding one descriptor number would close it
// under each other, or one would read at the other's offset). The temporary name is
// shared: every copy of a version names the same raw image file, which is removed when
// the last of them lets it go, unless it was kept (it became the user's file).
#pragma once

#include <memory>
#include <string>

namespace orb {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  // A copy names the same raw image file and holds no descriptor.
  ImageFile(const ImageFile& other) : raw_(other.raw_) {}
  ImageFile& operator=(const ImageFile& other);
  // A move carries the descriptor and the name.
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;

  // ----- the open descriptor
  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Holds `fd` from now on (a negative value: none), closing the one held before.
  void Adopt(int fd);
  // Hands the descriptor over unclosed; -1 when none was held.
  int Release();
  // Closes the descriptor. True when none was held or it closed cleanly.
  bool Close();

  // ----- the temporary raw image file
  // Empty when the version has none.
  const std::string& RawPath() const;
  // A raw image file made for this version: removed when the last version naming it goes.
  void OwnRaw(const std::string& path);
  // A raw image file the version reads but does not own (nobody removes it here).
  void NameRaw(const std::string& path);
  // This version no longer names a raw image file (it goes if this was the last holder).
  void DropRaw() { raw_.reset(); }
  // Takes over `from`'s raw image file (and its claim on it); `from` names none after.
  // Neither descriptor moves.
  void TakeRaw(ImageFile& from) { raw_ = std::move(from.raw_); }
  // True when the raw image file named here was made for the version (OwnRaw), kept or not.
  bool OwnsRaw() const;
  // The raw image file stays, whoever lets it go last.
  void Keep();

 private:
  class Temp;
  int fd_ = -1;
  std::shared_ptr<Temp> raw_;
};

}  // namespace orb
