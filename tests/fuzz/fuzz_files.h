// Fuzz inputs as the files a reader takes by name, in a private folder of the process, and
// one input split into the several files a reader takes together.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A folder of this process's own, emptied when the process ends.
inline const std::string& FuzzFolder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/orbfuzzXXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    static const std::string kept = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(kept, ec);
    });
    return pattern;
  }();
  return folder;
}

// Writes `bytes` as `name` in `folder` (replacing it); the path.
inline std::string FuzzFile(const std::string& folder, const std::string& name, std::string_view bytes) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) std::abort();
    done += static_cast<size_t>(w);
  }
  ::close(fd);
  return path;
}

// The input cut at each occurrence of `separator` into at most `parts` pieces (the last one
// keeps the rest): one fuzz input for readers that take several files together.
inline std::vector<std::string_view> FuzzParts(const uint8_t* data, size_t size, std::string_view separator,
                                               size_t parts) {
  std::vector<std::string_view> out;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (out.size() + 1 < parts) {
    const size_t at = rest.find(separator);
    if (at == std::string_view::npos) break;
    out.push_back(rest.substr(0, at));
    rest.remove_prefix(at + separator.size());
  }
  out.push_back(rest);
  out.resize(parts);
  return out;
}
