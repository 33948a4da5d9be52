// Helpers shared by the unit tests that work on real folders and capture
// what the console writes.
#ifndef QVUPDATE_TESTS_UNIT_TEST_SUPPORT_H_
#define QVUPDATE_TESTS_UNIT_TEST_SUPPORT_H_

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace testsupport {

// Standard output (fd 1, where the console writes) sent to a file for the
// life of the object, or until Finish().
class StdoutCapture {
 public:
  // Into an unnamed temporary file.
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(1);
    dup2(fileno(file_), 1);
    active_ = true;
  }
  // Into `path`, created or emptied. The file stays for the caller, which
  // is what a death test's parent reads once the child has gone.
  explicit StdoutCapture(const std::filesystem::path& path) : path_(path) {
    std::fflush(stdout);
    saved_ = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    active_ = true;
  }
  ~StdoutCapture() { Finish(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Puts fd 1 back and returns what was written to it.
  std::string Finish();

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  int saved_ = -1;
  bool active_ = false;
  std::string text_;
};

// Runs `body` with standard output sent to `path`.
template <typename Body>
void WithStdoutTo(const std::filesystem::path& path, Body body) {
  StdoutCapture capture(path);
  body();
}

// A host path as the POSIX stand-in spells it: on drive Z:, the host's root.
inline std::string WindowsPath(const std::filesystem::path& host) {
  std::string text = "Z:" + host.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

inline void WriteFile(const std::filesystem::path& path,
                      const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string StdoutCapture::Finish() {
  if (!active_) return text_;
  active_ = false;
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  if (file_ == nullptr) {
    text_ = ReadFile(path_);
    return text_;
  }
  std::rewind(file_);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
    text_.append(chunk, n);
  std::fclose(file_);
  file_ = nullptr;
  return text_;
}

// Keeps an environment variable as it was when the object was made.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    had_ = value != nullptr;
    if (had_) value_ = value;
  }
  ~SavedEnv() {
    if (had_)
      setenv(name_, value_.c_str(), 1);
    else
      unsetenv(name_);
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  const char* name_;
  bool had_;
  std::string value_;
};

// A folder from mkdtemp, removed with all it holds when the object goes.
class TempFolder {
 public:
  TempFolder() = default;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // `pattern` ends in XXXXXX. False when no folder could be made.
  bool Create(std::string pattern) {
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline bool OwnerCanWrite(const std::filesystem::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// What Snapshot records of a file beside its content.
enum class FileMarks {
  // The owner write bit as "rw:" or "ro:" before the content.
  kWriteBit,
  // Nothing: a writable copy then equals its read-only source.
  kContentOnly,
};

// Every entry below `root`, by relative path: folders, file contents and
// link targets. Links are not followed.
inline std::map<std::string, std::string> Snapshot(
    const std::filesystem::path& root, FileMarks marks = FileMarks::kWriteBit) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      entries[name] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else if (marks == FileMarks::kContentOnly) {
      entries[name] = ReadFile(entry.path());
    } else {
      entries[name] = std::string(OwnerCanWrite(entry.path()) ? "rw:" : "ro:") +
                      ReadFile(entry.path());
    }
  }
  return entries;
}

}  // namespace testsupport

#endif  // QVUPDATE_TESTS_UNIT_TEST_SUPPORT_H_
