/*
 * Gives tests control of the host: file trees, mounts, child processes, environment variables and
 * descriptor 1, through POSIX calls and std::filesystem. The scope objects undo in their
 * destructors what they set up. They change variables through SetEnv, which also makes the
 * platform layer reread its settings, while SettingsFromArguments calls setenv directly. The
 * environment and descriptor 1 belong to the whole process, so nested scopes over the same one
 * must end in reverse order. StartProcess returns without waiting, which leaves the child for its
 * caller to reap.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "platform/posix/standin.h"
#include "platform/windows_names.h"

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing before the check flushes the buffer, so a write that fails this late still shows in
  // the stream's state.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool Exists(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

unsigned ModeOf(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

void MakeDirs(const fs::path& path) { fs::create_directories(path); }

namespace {

// A mount point as the mount table spells it: space, tab, newline and
// backslash as octal escapes.
std::string UnescapeMountPoint(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      // "a\040b" becomes "a b": octal 040 is 32, a space. The skip of three, with the loop's own
      // step, passes the whole four-character escape.
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> MountsAtOrBelow(const fs::path& path) {
  std::error_code ec;
  // The mount table lists resolved paths, so links in `path` are resolved before comparing.
  std::string root = fs::weakly_canonical(fs::absolute(path), ec).string();
  if (ec) root = fs::absolute(path).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::vector<std::string> found;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, fsRoot, field;
    if (!(fields >> id >> parent >> device >> fsRoot >> field)) continue;
    std::string point = UnescapeMountPoint(field);
    // The added slash keeps a sibling out: for root /tmp/a, /tmp/a/m matches and /tmp/ab does not.
    if (point == root || point.rfind(root + "/", 0) == 0)
      found.push_back(point);
  }
  return found;
}

bool RemoveTree(const fs::path& path) {
  std::error_code ec;
  if (!Exists(path)) return true;
  // This check must come before the first permission change, so that a tree with a mount in it
  // stays untouched.
  if (!MountsAtOrBelow(path).empty()) return false;
  // Folders left without write bits would stop the removal.
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Setting permissions follows a link and would change its target, perhaps outside the tree. A
    // folder gets its bits here before the iterator's next step has to open it.
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ec);
  }
  fs::remove_all(path, ec);
  return !Exists(path);
}

// Reads the mode bit instead of asking access(), which can grant root a write that the bits deny.
bool OwnerCanWrite(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

std::string WindowsPath(const fs::path& host, const fs::path& driveC) {
  std::string path = host.string();
  std::string drive = driveC.string();
  std::string windows;
  if (!drive.empty() && path == drive) {
    windows = "C:\\";
  } else if (!drive.empty() && path.rfind(drive + "/", 0) == 0) {
    // With drive /p/c, /p/c/a/b gives C:\a\b, but /p/cd/a only shares the leading letters and
    // gives Z:\p\cd\a.
    windows = "C:\\" + path.substr(drive.size() + 1);
  } else {
    windows = "Z:" + path;
  }
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

std::map<std::string, std::string> Snapshot(
    const fs::path& root, const std::vector<std::string>& skip,
    FileMarks marks) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  // An error ends the walk and the entries found so far are returned; a root that cannot be opened
  // gives an empty map.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().lexically_relative(root).generic_string();
    std::string first = name.substr(0, name.find('/'));
    bool link = it->is_symlink(ec);
    // is_directory follows links, so a link to a folder has to be ruled out first.
    bool folder = !link && it->is_directory(ec);
    if (std::find(skip.begin(), skip.end(), first) != skip.end()) {
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (link) {
      entries[name] = "link:" + fs::read_symlink(it->path(), ec).string();
      continue;
    }
    if (folder) {
      entries[name] = "folder";
      continue;
    }
    // A named pipe or a device is never read: it may have no writer.
    if (!it->is_regular_file(ec)) {
      entries[name] = "special";
      continue;
    }
    std::string content = ReadFile(it->path());
    // 64 bytes are kept as they are; 65 become "65 bytes, hash ...". The hash is std::hash, so
    // compare snapshots within one run and do not store them.
    if (content.size() > 64)
      content = std::to_string(content.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>()(content));
    // Added after the shortening, so the mark counts neither in the size nor in the hash.
    if (marks == FileMarks::kWriteBit)
      content = (OwnerCanWrite(it->path()) ? "rw:" : "ro:") + content;
    entries[name] = content;
  }
  return entries;
}

std::map<std::string, std::string> Snapshot(const fs::path& root,
                                            FileMarks marks) {
  return Snapshot(root, {}, marks);
}

int StartProcess(const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& cwd,
                 const std::string& outPath, const std::string& errPath,
                 const StartOptions& how) {
  // The pointers borrow the caller's strings. Both arrays are built before fork, so the child need
  // not allocate memory between fork and exec.
  std::vector<char*> cargv, cenv;
  for (const std::string& a : argv)
    cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    // _exit skips exit handlers and leaves unflushed stdio text copied from the parent unwritten;
    // exit would print it twice.
    if (out < 0 || err < 0 || in < 0) _exit(kFirstStartFailure);
    if (how.stdoutClosedPipe) {
      int ends[2];
      if (pipe(ends) != 0) _exit(kFirstStartFailure);
      // With the read end closed, a write to this pipe raises SIGPIPE or fails with EPIPE. The
      // file at outPath is still created but stays empty.
      close(ends[0]);
      close(out);
      out = ends[1];
    }
    // An ignored signal stays ignored across exec, so the new program inherits this.
    if (how.ignoreChildSignal) signal(SIGCHLD, SIG_IGN);
    if (how.ownProcessGroup) setpgid(0, 0);
    if (how.outputOnThreeAndFour) {
      dup2(out, 3);
      dup2(err, 4);
      out = err = open("/dev/null", O_WRONLY);
      if (out < 0) _exit(kFirstStartFailure);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(cwd.c_str()) != 0) _exit(kFirstStartFailure + 1);
    // The child is already inside the folder, so it keeps running in one that has no name. rmdir
    // needs the folder to be empty.
    if (how.removeCwd && rmdir(cwd.c_str()) != 0) _exit(kFirstStartFailure + 2);
    // execvp passes on `environ` and also takes PATH from it, so a bare program name is looked up
    // by the PATH in `env`.
    environ = cenv.data();
    execvp(cargv[0], cargv.data());
    // Reached only when exec fails. The statuses are 120 for files or the pipe, 121 for chdir, 122
    // for rmdir and 123 for exec.
    _exit(kLastStartFailure);
  }
  return pid;
}

RunningProgram::RunningProgram(const std::filesystem::path& path) {
  std::filesystem::copy_file("/bin/sleep", path,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  pid_ = fork();
  if (pid_ == 0) {
    execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until exec succeeds, this link leads to the test program itself, so the loop polls, for about
  // two seconds at least, until it leads to the copy.
  std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (std::filesystem::equivalent(std::filesystem::read_symlink(exe, ec),
                                    path, ec))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << path << " did not start";
}

RunningProgram::~RunningProgram() {
  // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void SetEnv(const char* name, const char* value) {
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
  plat::RereadHostSettings();
}

void SettingsFromArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) continue;
    // --a-b=1=2 sets QVTEST_A_B to "1=2": the first equals sign splits the argument, and later
    // ones stay in the value.
    std::string name = "QVTEST_" + arg.substr(2, eq - 2);
    for (char& ch : name)
      ch = ch == '-' ? '_' : static_cast<char>(std::toupper(ch));
    setenv(name.c_str(), arg.substr(eq + 1).c_str(), 1);
  }
}

ScopedEnv::ScopedEnv(const char* name) { Save(name); }

ScopedEnv::ScopedEnv(const char* name, const char* value) {
  Save(name);
  SetEnv(name, value);
}

ScopedEnv::ScopedEnv(AnyCase, const char* name) {
  size_t n = std::strlen(name);
  for (bool found = true; found;) {
    found = false;
    for (char** e = environ; *e != nullptr; ++e) {
      // The equals sign at position n demands the same length: "path" matches PATH= but not
      // PATHEXT=.
      if (std::strlen(*e) > n && (*e)[n] == '=' &&
          plat::windows_names::EqualNoCase(plat::AnsiCodePage(), *e, name, n)) {
        std::string spelled(*e, n);
        Save(spelled);
        SetEnv(spelled.c_str(), nullptr);
        found = true;
        // Removing a variable changes the array being walked, so the scan starts over, until a
        // pass finds no match.
        break;
      }
    }
  }
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so when a name was saved twice its oldest value is put back last and stays.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    SetEnv(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
  }
}

void ScopedEnv::Save(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // `had` tells an unset variable from an empty one. The value is copied now, since a later setenv
  // may invalidate getenv's pointer.
  saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
}

TempFolder::~TempFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

bool TempFolder::Create(std::string pattern) {
  // mkdtemp writes the chosen name into this copy of the pattern. path_ is set only on success, so
  // after a failure the destructor has nothing to remove.
  if (mkdtemp(pattern.data()) == nullptr) return false;
  path_ = pattern;
  return true;
}

StdoutCapture::StdoutCapture() {
  // Text buffered earlier belongs to the old output and must leave before descriptor 1 is
  // switched.
  std::fflush(stdout);
  file_ = std::tmpfile();
  saved_ = dup(1);
  dup2(fileno(file_), 1);
  active_ = true;
}

StdoutCapture::StdoutCapture(const fs::path& path) : path_(path) {
  std::fflush(stdout);
  saved_ = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  active_ = true;
}

std::string StdoutCapture::Finish() {
  // A second call, such as the destructor's after an explicit Finish, returns the same text and
  // touches no descriptor.
  if (!active_) return text_;
  active_ = false;
  // Flushed while descriptor 1 still leads to the capture; after the switch the buffered rest
  // would go to the real output.
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  if (file_ == nullptr) {
    text_ = ReadFile(path_);
    return text_;
  }
  // Descriptor 1 shares its file position with file_, which therefore stands after the last write.
  std::rewind(file_);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
    text_.append(chunk, n);
  std::fclose(file_);
  file_ = nullptr;
  return text_;
}

std::vector<std::string> ProgramEnvironment(const std::string& winePrefix) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("QVUPDATE_", 0) == 0 || name.rfind("QVTEST_", 0) == 0 ||
        name.rfind("WINE", 0) == 0 || name == "GTEST_OUTPUT")
      continue;
    env.push_back(entry);
  }
  // Inherited WINE* entries were dropped above, so these names do not appear twice.
  if (!winePrefix.empty()) {
    env.push_back("WINEPREFIX=" + winePrefix);
    env.push_back("WINEARCH=win32");
    env.push_back("WINEDEBUG=-all");
    env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  }
  return env;
}

}  // namespace testsupport
