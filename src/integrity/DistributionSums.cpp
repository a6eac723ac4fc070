/*
 * Compares the files of a distribution with the sums it lists and gives the first fault as a
 * message, or nothing. CheckDistributionSums opens the directory once and reaches the sums file
 * and every listed file through that descriptor, so a path renamed meanwhile doesn't switch
 * directories. The whole sums file is read and parsed before a listed file is opened; then the
 * files are hashed in their listed order. The helpers report failures as the end of a sentence in
 * `error`, which the caller completes with a path and passes to Fault.
 */
#include "integrity/DistributionSums.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "integrity/SumsFile.h"
#include "text/RegularFile.h"
#include "text/HeldDirectory.h"
#include "text/ShownPath.h"

namespace {

// Also serves as a marker: CheckDistributionSums compares `error` with it to tell an absent sums
// file from one that can't be used.
constexpr const char* kMissing = "is missing";

// A SHA256SUMS larger than this is refused unread.
constexpr off_t kMaxSumsFileBytes = 1 << 20;

// Owns one descriptor and closes it on every way out. A negative one stands for a failed open and
// is left alone; copying is barred because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// `name` fit for one line of a message: backslashes and control bytes escaped.
std::string Printable(const std::string& name) {
  std::string shown;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass unchanged instead of comparing
  // as negative and being escaped.
  for (unsigned char c : name) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      // Four characters, as in "\x1b", and the terminating null.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      shown += code;
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  return shown;
}

// Opens `name` in `directoryFd` as text/RegularFile.h does; -1 with `error`
// filled when it is missing, cannot be opened or is not a regular file.
int OpenListedFile(int directoryFd, const std::string& name, struct stat& info,
                    std::string& error) {
  int fd = ::OpenRegularFile(name, 0, &info, directoryFd);
  if (fd < 0) {
    // EINVAL is taken to mean that something other than a regular file is there.
    if (errno == EINVAL) {
      error = "is not a regular file";
    } else {
      error = errno == ENOENT ? kMissing : std::string("cannot be read: ") + std::strerror(errno);
    }
  }
  return fd;
}

// Calls `take(bytes, count)` for every block of the open file; false with
// `error` filled when a read fails.
template <typename Take>
bool ReadAll(int fd, std::string& error, Take&& take) {
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    ssize_t got = ::read(fd, block.data(), block.size());
    // A read that a signal interrupted has taken nothing, so it is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    // The block is reused by the next read, so `take` must use or copy the bytes before it
    // returns.
    take(block.data(), static_cast<std::size_t>(got));
  }
}

std::string Fault(const std::string& what) { return "Error: " + what + "; nothing was run.\n"; }

}  // namespace

std::optional<Sha256Digest> FileSha256(int directoryFd, const std::string& name,
                                       std::string& error) {
  struct stat info {};
  FileDescriptor file(OpenListedFile(directoryFd, name, info, error));
  // OpenListedFile has already filled `error`.
  if (file.get() < 0) return std::nullopt;
  sha256_ctx context;
  sha256_init(&context);
  bool read = ReadAll(file.get(), error, [&context](const unsigned char* bytes, std::size_t count) {
    sha256_update(&context, count, bytes);
  });
  if (!read) return std::nullopt;
  Sha256Digest digest;
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

std::optional<std::string> CheckDistributionSums(const std::string& programDir) {
  // The directory held since its check is read through its descriptor.
  FileDescriptor directory(programDir == HeldDirectoryPath() && HeldDirectoryFd() >= 0
                               ? ::fcntl(HeldDirectoryFd(), F_DUPFD_CLOEXEC, 0)
                               : ::open(programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) {
    return Fault("cannot read the directory " + Printable(ShownPath(programDir)) + ": " +
                 std::strerror(errno));
  }
  std::string sumsPath = Printable(ShownPath(programDir + "/" + kSumsFileName));
  std::string error;
  struct stat info {};
  FileDescriptor sumsFile(OpenListedFile(directory.get(), kSumsFileName, info, error));
  if (sumsFile.get() < 0) {
    // A distribution without sums is accepted; any other failure to open the file is a fault.
    if (error == kMissing) return std::nullopt;
    return Fault(sumsPath + " " + error);
  }
  // Exactly 1048576 bytes still pass; one more is refused before any is read.
  if (info.st_size > kMaxSumsFileBytes) {
    return Fault(sumsPath + " is larger than " + std::to_string(kMaxSumsFileBytes) + " bytes");
  }
  std::string content;
  bool read =
      ReadAll(sumsFile.get(), error, [&content](const unsigned char* bytes, std::size_t count) {
        // The file can grow after its size was taken. Appending stops once the limit is passed, so
        // `content` exceeds it by at most one block of 65536 bytes, while the rest is read and
        // dropped.
        if (content.size() <= static_cast<std::size_t>(kMaxSumsFileBytes)) {
          content.append(reinterpret_cast<const char*>(bytes), count);
        }
      });
  if (!read) return Fault(sumsPath + " " + error);
  // Catches the growth that the first size test could not see.
  if (content.size() > static_cast<std::size_t>(kMaxSumsFileBytes)) {
    return Fault(sumsPath + " is larger than " + std::to_string(kMaxSumsFileBytes) + " bytes");
  }

  SumsList list = ParseSha256Sums(content);
  if (!list.problem.empty()) {
    return Fault(sumsPath + " line " + std::to_string(list.line) + ": " + list.problem);
  }
  // Without this an empty list would pass with nothing checked.
  if (list.entries.empty()) return Fault(sumsPath + " lists no file");
  for (const SumsEntry& entry : list.entries) {
    std::string filePath = Printable(ShownPath(programDir + "/" + entry.name));
    std::optional<Sha256Digest> digest = FileSha256(directory.get(), entry.name, error);
    // `error` gives the reason, such as "is missing"; the addition tells why the file was looked
    // for at all.
    if (!digest) return Fault(filePath + " " + error + " (it is listed in " + kSumsFileName + ")");
    if (*digest != entry.digest) {
      return Fault(filePath + " has changed: its SHA-256 sum is not the one in " + kSumsFileName);
    }
  }
  return std::nullopt;
}
