// The stand-in checked against kernel32 itself: random sequences of
// platform operations run through platform_exec built on the POSIX backend
// and, under Wine as Windows NT 4.0, on the Win32 backend, each over its own
// copy of one tree, with the same host-side changes made between the same
// operations. Every operation's result and error code must match, and so
// must the trees afterwards (names, sizes, content, read-only mark).
//
// A mismatch prints its seed and the shortest sequence that still fails.
// QVUPDATE_DIFF_SECONDS=N runs random seeds for N seconds instead of the
// fixed set; QVUPDATE_DIFF_SEED=N runs that one seed.
//
// Settings (--name=value or QVTEST_NAME): native-exec, win32-exec, work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec_operations.h"
#include "platform/windows_names.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RemoveTree;
using testsupport::WriteFile;

// The first `n` bytes at `a` and `b` are the same names, as Windows
// compares them.
bool SameNames(const char* a, const char* b, size_t n) {
  return plat::windows_names::EqualNoCase(932, a, b, n);
}
bool SameNames(const std::string& a, const std::string& b) {
  return a.size() == b.size() && SameNames(a.data(), b.data(), a.size());
}

std::string Setting(const char* name) {
  std::string variable = "QVTEST_";
  for (const char* p = name; *p != '\0'; ++p)
    variable += *p == '-' ? '_' : static_cast<char>(std::toupper(*p));
  const char* value = std::getenv(variable.c_str());
  return value != nullptr ? value : "";
}

// ---------------------------------------------------------------------------
// The tree every sequence starts from.

struct TreeFile {
  std::string path;  // relative, "/" separated
  std::string content;
  bool readOnly;
};

// Windows-style lengths: the root's Windows spelling is the same length on
// both sides, so a path near 260 characters is near it on both.
struct Tree {
  size_t rootLength = 0;
  std::vector<std::string> folders;
  std::vector<TreeFile> files;
  // Long names that put a path just below and just above the limits.
  std::string nearFolder;
  std::vector<std::string> nearNames;
  // Staging folders next to nearFolder, 0 to 2 characters longer, so that
  // copies of its files have paths of 256 to 264 characters.
  std::vector<std::string> nearStages;
  // Folders made read-only from the host, after their content.
  std::vector<std::string> readOnlyFolders;
  // Run in code page 932: names of two-byte characters, their second byte
  // that of "\\", spelled here as the program reads them.
  bool japanese = false;
};

// Where the last separator of `path` is, read a character at a time in
// code page 932 (which reads ASCII text as any code page does): the second
// byte of a character may be that of "\\". npos when there is none.
size_t LastSeparator(const std::string& path) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size();
       i += plat::windows_names::CharLength(932, path.c_str() + i))
    if (plat::windows_names::IsSeparator(path[i])) last = i;
  return last;
}

// The host's spelling of a tree path: the program's own bytes, or for Wine
// in code page 932 the file system's UTF-8.
using HostNames = std::function<std::string(const std::string&)>;

std::string Converted(const std::string& text, const char* to,
                      const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* at = &out[0];
  size_t outLeft = out.size();
  size_t done = iconv(cd, &in, &inLeft, &at, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return text;
  out.resize(out.size() - outLeft);
  return out;
}

Tree MakeTreeSpec(size_t rootLength, bool japanese) {
  Tree tree;
  tree.rootLength = rootLength;
  tree.japanese = japanese;
  tree.folders = {"sub",  "sub/deep", "empty",       "rosub", "long",
                  "dest", "odd",      "rofolder/in", "Zone",  "dev"};
  tree.readOnlyFolders = {"rofolder"};
  tree.files = {
      {"a.txt", "alpha", false},
      {"ro.txt", "read only", true},
      {".hidden", "h", false},
      {"empty.txt", "", false},
      {"Twin.txt", "twin one", false},
      {"TWIN.txt", "twin two", false},
      {"Mixed.Case", "mixed", false},
      {"sub/inner.txt", "inner text", false},
      {"sub/ro2.txt", "ro2", true},
      {"sub/deep/d.bin", std::string("\0\x01\x02\r\n\x1a", 6), false},
      {"rosub/locked.txt", "locked", true},
      {"long/" + std::string(180, 'L') + ".txt", "long name", false},
      // A case fold must reach "z" and "Z".
      {"zed.txt", "zed", false},
      {"sub/Zz.TXT", "zz", false},
      {"Zone/z.txt", "z", false},
      // What only the host can name: Windows reads each as another name,
      // or as a device.
      {"odd/dup.txt.", "dup with a dot", false},
      {"odd/sp ", "space", false},
      {"odd/w?.txt", "wild", false},
      {"odd/s*", "star", false},
      // Devices Wine reaches, apart: a walk over "odd" is compared whole.
      {"dev/nul.txt", "nul", false},
      {"dev/Con", "con", false},
      {"odd/prn.log", "prn", false},
      {"odd/plain.txt", "plain", false},
      {"rofolder/g.txt", "in a read-only folder", false},
      {"rofolder/in/f.txt", "below a read-only folder", false},
  };
  // "@\near\<N...>\" ends 230 characters in; names of 25 to 32 characters
  // make paths of 255 to 262.
  size_t used = rootLength + std::strlen("\\near\\") + 1;
  tree.nearFolder = "near/" + std::string(230 - used, 'N');
  tree.folders.push_back("near");
  tree.folders.push_back(tree.nearFolder);
  for (size_t more = 0; more <= 2; ++more)
    tree.nearStages.push_back("near/" + std::string(230 - used + more, 'M'));
  if (japanese) {
    // 表, ソ, 能 and 十: each ends with the byte of "\\".
    tree.folders.push_back("jp");
    tree.folders.push_back("jp/\x95\x5c");
    tree.files.push_back({"jp/\x95\x5c.txt", "hyo", false});
    tree.files.push_back({"jp/\x83\x5c", "so", true});
    tree.files.push_back({"jp/\x95\x5c/\x94\x5c\x8f\x5c", "no ju", false});
  }
  for (size_t n = 25; n <= 32; ++n) {
    if (n == 30) continue;  // exactly 260: see the exclusions
    std::string name = std::string(n - 4, 'f') + ".txt";
    tree.nearNames.push_back(name);
    if (n % 2 == 0)
      tree.files.push_back({tree.nearFolder + "/" + name, "near", false});
  }
  return tree;
}

void BuildTree(const Tree& tree, const fs::path& root, const HostNames& host) {
  ASSERT_TRUE(RemoveTree(root)) << root;
  MakeDirs(root);
  for (const std::string& folder : tree.folders) MakeDirs(root / host(folder));
  for (const TreeFile& file : tree.files) {
    fs::path path = root / host(file.path);
    WriteFile(path, file.content);
    if (file.readOnly) chmod(path.c_str(), 0444);
  }
  for (const std::string& folder : tree.readOnlyFolders)
    chmod((root / host(folder)).c_str(), 0555);
}

// ---------------------------------------------------------------------------
// Sequences: operations for the executor, and host events between them.

enum class HostEvent {
  kRewrite,
  kReadOnly,
  kWritable,
  kRemove,
  kToFolder,
  kSwap
};
constexpr HostEvent kHostEvents[] = {HostEvent::kRewrite,  HostEvent::kReadOnly,
                                     HostEvent::kWritable, HostEvent::kRemove,
                                     HostEvent::kToFolder, HostEvent::kSwap};

const char* EventName(HostEvent event) {
  switch (event) {
    case HostEvent::kRewrite:
      return "host-rewrite";
    case HostEvent::kReadOnly:
      return "host-readonly";
    case HostEvent::kWritable:
      return "host-writable";
    case HostEvent::kRemove:
      return "host-remove";
    case HostEvent::kToFolder:
      return "host-to-folder";
    case HostEvent::kSwap:
      return "host-swap";
  }
  return "?";
}

struct Step {
  // An executor line (fields joined by tabs), or a host event on `target`
  // (a path relative to the root, "/" separated).
  bool isEvent = false;
  std::string line;
  HostEvent event = HostEvent::kRewrite;
  std::string target;
  std::string content;
};

std::string Describe(const Step& step) {
  if (step.isEvent)
    return std::string(EventName(step.event)) + " " + step.target;
  std::string text = step.line;
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

void ApplyEvent(HostEvent event, const fs::path& target,
                const std::string& content) {
  std::error_code ec;
  switch (event) {
    case HostEvent::kRewrite:
      if (fs::is_regular_file(target, ec)) {
        struct stat st;
        mode_t mode = stat(target.c_str(), &st) == 0 ? st.st_mode : 0644;
        chmod(target.c_str(), 0644);
        WriteFile(target, content);
        chmod(target.c_str(), mode & 07777);
      }
      break;
    case HostEvent::kReadOnly:
      if (fs::is_regular_file(target, ec)) chmod(target.c_str(), 0444);
      break;
    case HostEvent::kWritable:
      if (fs::is_regular_file(target, ec)) chmod(target.c_str(), 0644);
      break;
    case HostEvent::kRemove:
      if (fs::is_regular_file(target, ec)) fs::remove(target, ec);
      break;
    case HostEvent::kToFolder:
      if (fs::is_regular_file(target, ec)) {
        fs::remove(target, ec);
        fs::create_directory(target, ec);
      }
      break;
    case HostEvent::kSwap:
      // Another file put in its place, as a program replaces one.
      if (fs::is_regular_file(target, ec)) {
        fs::path other = target.string() + ".swap";
        WriteFile(other, content + " swapped in");
        fs::rename(other, target, ec);
      }
      break;
  }
}

void ApplyEvent(const Step& step, const fs::path& root, const HostNames& host) {
  ApplyEvent(step.event, root / host(step.target), step.content);
}

// A walk's event, from what the executor wrote in its ready file: "<event>
// TAB <folder as written, "@\\..."> TAB <name> LF". False until all of it is
// there.
bool ApplyWalkEvent(const std::string& note, const fs::path& root,
                    const HostNames& host) {
  if (note.empty() || note.back() != '\n') return false;
  size_t a = note.find('\t');
  size_t b = note.find('\t', a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  std::string event = note.substr(0, a);
  std::string folder = note.substr(a + 1, b - a - 1);
  std::string name = note.substr(b + 1, note.size() - b - 2);
  // A separator is never the second byte of a character here: the
  // folder's own, which the walk wrote, are ASCII.
  std::string relative = folder.size() > 2 ? folder.substr(2) : "";
  for (size_t i = 0; i < relative.size(); ++i) {
    if (plat::windows_names::IsLeadByte(932, relative[i])) {
      ++i;  // a lead byte and its second byte, which may be a backslash's
    } else if (relative[i] == '\\') {
      relative[i] = '/';
    }
  }
  fs::path target = root / host(relative + name);
  for (HostEvent kind : kHostEvents)
    if (event == EventName(kind))
      ApplyEvent(kind, target, "content longer than any file had before");
  return true;
}

// Random choices over the tree's names. Every name but a case twin is
// also used in other spellings: Windows finds it in any case. A twin is
// named only as spelled, since Windows cannot hold both and Wine picks one
// by the order of the host's listing.
class Generator {
 public:
  // `ports`: the serial and parallel ports Wine's prefix maps to host
  // devices, which are never named: reading one waits for the device.
  Generator(const Tree& tree, uint64_t seed, const std::set<std::string>& ports)
      : tree_(tree), rng_(seed) {
    static const std::vector<std::string> kDevices = {
        "nul",      "CON",  "con.txt", "Aux",      "prn",  "lpt1",
        "LPT2.log", "com1", "com3.x",  "NUL .txt", "com0", "lpt10"};
    for (const std::string& device : kDevices) {
      std::string base = device.substr(0, device.find('.'));
      while (!base.empty() && base.back() == ' ') base.pop_back();
      bool mapped = false;
      for (const std::string& port : ports)
        mapped = mapped || SameNames(base, port);
      if (SameNames(base, "nul") || SameNames(base, "con") || !mapped)
        devices_.push_back(device);
    }
    // What lies in a read-only folder is only read: Wine, like the host,
    // refuses to change a read-only folder's entries, which Windows allows.
    auto readOnly = [&](const std::string& path) {
      for (const std::string& folder : tree.readOnlyFolders)
        if (path.rfind(folder, 0) == 0) return true;
      return false;
    };
    folders_ = {""};
    for (const std::string& folder : tree.folders)
      (readOnly(folder) ? readOnlyFolders_ : folders_).push_back(folder);
    for (const std::string& folder : tree.readOnlyFolders)
      readOnlyFolders_.push_back(folder);
    for (const TreeFile& file : tree.files) {
      // What only the host can name is walked, never made again: a name
      // made in "odd" could be one Windows reads as one of those.
      if (file.path.rfind("odd/", 0) == 0) continue;
      (readOnly(file.path) ? readOnlyFiles_ : files_).push_back(file.path);
      if (file.readOnly && !readOnly(file.path))
        readOnlyNames_.push_back(file.path);
    }
    // Names that are not there yet, in folders that are and are not.
    fresh_ = {"new.txt",           "sub/new.dat",   "empty/made",
              "sub/deep/copy.txt", "missing/x.txt", "rosub/new.txt",
              "a.txt/under",       "Log.txt",       "rw.txt"};
    // Names in the staging folders once a staging step has filled them,
    // spelled in any case: the stand-in remembers what it made there.
    for (const char* stage : {"stage", "sub/stage"})
      for (const char* name : {"a.txt", "Inner.txt", "ro2.txt", "deep", "new"})
        inStages_.push_back(std::string(stage) + "/" + name);
    for (const std::string& name : tree.nearNames)
      near_.push_back(tree.nearFolder + "/" + name);
    stages_ = {"stage", "sub/stage", "Zone/Zstage"};
    for (const std::string& folder : tree.nearStages) stages_.push_back(folder);
    freshFolders_ = {"newdir", "sub/newdir", "missing/newdir",
                     tree.nearFolder + "/" + std::string(24, 'd'),
                     tree.nearFolder + "/" + std::string(17, 'd')};
  }

  std::vector<Step> Sequence(size_t length) {
    std::vector<Step> steps;
    while (steps.size() < length) {
      // A step another one asked for, some steps after it.
      if (!pending_.empty() && pending_.front().first <= steps.size()) {
        steps.push_back(pending_.front().second);
        pending_.erase(pending_.begin());
        continue;
      }
      position_ = steps.size();
      steps.push_back(NextStep());
    }
    pending_.clear();
    return steps;
  }

 private:
  using Maker = Step (Generator::*)();
  struct Choice {
    int weight;
    Maker make;
  };

  Step NextStep() {
    static const Choice kChoices[] = {
        {6, &Generator::MakeDir},      {4, &Generator::RemoveDir},
        {8, &Generator::Copy},         {6, &Generator::Delete},
        {3, &Generator::Normal},       {3, &Generator::ChangeDir},
        {2, &Generator::GetDir},       {1, &Generator::Free},
        {5, &Generator::List},         {4, &Generator::OpenAppend},
        {2, &Generator::OpenRead},     {4, &Generator::Append},
        {2, &Generator::Read},         {2, &Generator::ReadAt},
        {2, &Generator::Truncate},     {2, &Generator::Length},
        {2, &Generator::Close},        {4, &Generator::Event},
        {3, &Generator::Walk},         {2, &Generator::Id},
        {2, &Generator::Lock},         {1, &Generator::Unlock},
        {3, &Generator::Stage},        {3, &Generator::CopyTree},
        {2, &Generator::ClearTree},    {1, &Generator::Dots},
        {3, &Generator::ReadOnlyRead},
    };
    int total = 0;
    for (const Choice& choice : kChoices) total += choice.weight;
    int pick = Below(total);
    for (const Choice& choice : kChoices) {
      if (pick < choice.weight) return (this->*choice.make)();
      pick -= choice.weight;
    }
    return MakeDir();
  }

  int Below(int n) {
    return static_cast<int>(rng_() % static_cast<uint64_t>(n));
  }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  const T& OneOf(const std::vector<T>& items) {
    return items[static_cast<size_t>(Below(static_cast<int>(items.size())))];
  }

  bool IsTwin(const std::string& path) const {
    int same = 0;
    for (const TreeFile& file : tree_.files)
      if (SameNames(file.path, path)) ++same;
    return same > 1;
  }

  // A path in Windows spelling from the root, maybe in another case, as
  // "@\..."; now and then relative to the current folder instead, which is
  // the root or another folder by then.
  std::string Spell(const std::string& relative) {
    std::string path = relative;
    if (!IsTwin(relative) && Chance(30)) {
      // Letters only: the second byte of a character stays as it is.
      namespace names = plat::windows_names;
      for (size_t i = 0; i < path.size(); ++i) {
        if (names::IsLeadByte(932, path[i])) {
          ++i;
        } else if (Chance(50)) {
          char upper = names::ToUpper(path[i]);
          path[i] = upper == path[i] ? names::ToLower(path[i]) : upper;
        }
      }
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    if (!path.empty() && Chance(10)) return path;
    if (path.empty()) return "@\\";
    return "@\\" + path;
  }

  // Now and then a name as Windows reads it differently: with trailing
  // dots or spaces, a wildcard, or the last name a DOS device's.
  std::string Odd(std::string path) {
    if (!Chance(12) || path.size() < 3) return path;
    static const std::vector<std::string> kEnds = {".", " ", ". .", "..", " ."};
    size_t cut = LastSeparator(path);
    switch (Below(4)) {
      case 0:
        return path + OneOf(kEnds);
      case 1:
        // A dot or a space ending a name on the way.
        return cut == std::string::npos || cut < 2
                   ? path
                   : path.substr(0, cut) + (Chance(50) ? "." : " ") +
                         path.substr(cut);
      case 2:
        // In place of a byte that is a character of its own.
        for (char c : path)
          if (static_cast<unsigned char>(c) >= 0x80) return path + "?";
        path[static_cast<size_t>(Below(static_cast<int>(path.size())))] =
            Chance(50) ? '?' : '*';
        return path;
      default:
        return (cut == std::string::npos ? "" : path.substr(0, cut + 1)) +
               OneOf(devices_);
    }
  }

  std::string AnyFile() {
    if (Chance(4)) return Spell(OneOf(near_));
    if (Chance(10)) return Spell(OneOf(inStages_));
    return Odd(Spell(Chance(75) ? OneOf(files_) : OneOf(fresh_)));
  }
  std::string AnyFolder() {
    if (Chance(15)) return Spell(OneOf(freshFolders_));
    if (Chance(8)) return Spell(OneOf(inStages_));
    std::string folder = Odd(Spell(OneOf(folders_)));
    if (Chance(10) && folder.size() > 2) folder += "\\";
    return folder;
  }
  std::string AnyPath() { return Chance(50) ? AnyFile() : AnyFolder(); }

  // A step of `op` with its fields, as many as the operation takes.
  static Step Op(execops::Operation op,
                 std::initializer_list<std::string> fields) {
    Step step;
    step.line = execops::Info(op).name;
    EXPECT_EQ(fields.size(), execops::Info(op).fields) << step.line;
    for (const std::string& field : fields) step.line += '\t' + field;
    return step;
  }
  std::string Slot() { return std::to_string(Below(2)); }

  Step MakeDir() {
    return Op(execops::Operation::kMkdir,
              {Chance(60) ? Spell(OneOf(freshFolders_)) : AnyPath()});
  }
  Step RemoveDir() { return Op(execops::Operation::kRmdir, {AnyPath()}); }
  Step Copy() {
    std::string to =
        Chance(50) ? Spell(OneOf(Chance(8) ? near_ : fresh_)) : AnyPath();
    // The reset of another file right after a copy: the reset takes the
    // copy's own conversion for the copy's path only.
    if (Chance(25))
      Later(Op(execops::Operation::kNormal, {Spell(OneOf(readOnlyNames_))}), 0);
    return Op(execops::Operation::kCopy, {AnyFile(), to});
  }
  Step Delete() { return Op(execops::Operation::kDel, {AnyPath()}); }
  Step Normal() { return Op(execops::Operation::kNormal, {AnyPath()}); }
  Step ChangeDir() {
    static const std::vector<std::string> kRelative = {"..", "sub", ".\\DEEP",
                                                       "..\\Rosub"};
    if (Chance(35)) return Op(execops::Operation::kCd, {"@\\"});
    if (Chance(20)) return Op(execops::Operation::kCd, {OneOf(kRelative)});
    return Op(execops::Operation::kCd, {AnyFolder()});
  }
  Step GetDir() {
    static const std::vector<std::string> kSizes = {"0", "3", "300"};
    return Op(execops::Operation::kPwd, {OneOf(kSizes)});
  }
  Step Free() {
    static const std::vector<std::string> kRoots = {"Z:\\", "C:\\", "Q:\\"};
    return Op(execops::Operation::kFree, {OneOf(kRoots)});
  }
  Step List() {
    std::string folder = Chance(95) ? AnyFolder() : AnyFile();
    // Read from the front: the last byte may be the second of a character.
    if (!plat::windows_names::EndsWithSeparator(932, folder.c_str(),
                                                folder.size()))
      folder += "\\";
    return Op(execops::Operation::kList, {folder + "*.*"});
  }
  // One appender at a time: a second would wait half a minute for the
  // first one's lock, on both sides.
  Step OpenAppend() { return Op(execops::Operation::kOpen, {"0", AnyFile()}); }
  Step OpenRead() {
    return Op(execops::Operation::kOpenRead, {"1", AnyFile()});
  }
  Step Append() {
    static const std::vector<std::string> kTexts = {"x", "line\r\n",
                                                    "more text here"};
    return Op(execops::Operation::kAppend, {Slot(), OneOf(kTexts)});
  }
  Step Read() {
    return Op(execops::Operation::kRead,
              {Slot(), std::to_string(1 + Below(20))});
  }
  Step ReadAt() {
    return Op(execops::Operation::kReadAt, {Slot(), std::to_string(Below(12)),
                                            std::to_string(1 + Below(6))});
  }
  Step Truncate() {
    return Op(execops::Operation::kTrunc, {Slot(), std::to_string(Below(8))});
  }
  Step Length() { return Op(execops::Operation::kLen, {Slot()}); }
  Step Close() { return Op(execops::Operation::kClose, {Slot()}); }
  Step Id() {
    return Op(execops::Operation::kId, {AnyPath(), Chance(50) ? "1" : "0"});
  }
  // Bytes at and beyond the end, as the log locks them.
  // Through the appender's slot only, as the log locks.
  Step Lock() {
    return Op(execops::Operation::kLock,
              {"0", std::to_string(Below(3) * 1000)});
  }
  Step Unlock() {
    return Op(execops::Operation::kUnlock,
              {"0", std::to_string(Below(3) * 1000)});
  }

  // A walk over one folder of the tree as spelled, acting on each file
  // right after it is listed, maybe after a host event on it. Copies come
  // from folders without case twins: which twin's content a copy of both
  // ends with depends on the listing's order.
  Step Walk() {
    static const std::vector<std::string> kFolders = {"@\\sub", "@\\rosub",
                                                      "@\\sub\\deep"};
    bool copy = Chance(50);
    std::string folder = !copy && Chance(30) ? "@" : OneOf(kFolders);
    // Names Windows reads as another, deleted as listed; never copied, as
    // "dup.txt" and "dup.txt." are one name to Windows.
    if (!copy && Chance(25)) folder = "@\\odd";
    std::string event = "-";
    if (Chance(70)) event = EventName(kHostEvents[Below(6)]);
    return Op(execops::Operation::kWalk,
              {folder, copy ? "copy" : "del", event, "@\\dest"});
  }

  // A staging walk's event: one of the host's changes to the AT-th file
  // its listings hand over, or none.
  std::vector<std::string> WalkEventFields() {
    if (Chance(40)) return {"-", "0"};
    return {EventName(kHostEvents[Below(6)]), std::to_string(Below(6))};
  }
  // A tree to stage or copy: any of the tree's folders, as spelled (the
  // walk's events name host files by the folder's text).
  std::string TreeSource() {
    if (Chance(15)) return "@\\" + Windows(tree_.nearFolder);
    if (Chance(10)) return "@";  // holds the destination: refused
    if (Chance(15)) return "@\\" + Windows(OneOf(readOnlyFolders_));
    std::string folder = OneOf(folders_);
    return folder.empty() ? "@" : "@\\" + Windows(folder);
  }
  static std::string Windows(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  // `step` comes some steps after this one, or right after it (`after` 0).
  void Later(Step step, int after = -1) {
    size_t gap =
        after < 0 ? static_cast<size_t>(Below(4)) : static_cast<size_t>(after);
    pending_.push_back({position_ + 1 + gap, step});
  }

  // As a staged run: StagePackage makes the staging folder and copies the
  // tree into it; the clean-up often follows.
  Step Stage() {
    std::string destination = "@\\" + Windows(OneOf(stages_));
    std::vector<std::string> event = WalkEventFields();
    if (Chance(70)) {
      std::vector<std::string> clear = WalkEventFields();
      Later(Op(execops::Operation::kUnstage, {clear[0], clear[1]}));
    }
    return Op(execops::Operation::kStage,
              {TreeSource(), destination, event[0], event[1]});
  }
  // CopyTree on its own, into a folder made just before.
  // CopyTree on its own, into a folder made just before; then, now and
  // then, a name of the copy made again in another case, which the folder
  // the stand-in made must know it holds.
  Step CopyTree() {
    std::string destination = "@\\" + Windows(OneOf(stages_));
    std::vector<std::string> event = WalkEventFields();
    int gap = Below(3);
    Later(Op(execops::Operation::kCopyTree,
             {TreeSource(), destination, event[0], event[1]}),
          gap);
    if (Chance(50)) {
      static const std::vector<std::string> kNames = {"INNER.TXT", "Deep",
                                                      "RO2.txt", "zZ.txt"};
      std::string again = destination + "\\" + OneOf(kNames);
      Step fill = Chance(50) ? Op(execops::Operation::kCopy, {AnyFile(), again})
                  : Chance(50) ? Op(execops::Operation::kMkdir, {again})
                               : Op(execops::Operation::kOpen, {"0", again});
      Later(fill, gap + 1 + Below(2));
    }
    return Op(execops::Operation::kMkdir, {destination});
  }
  // Never the root, which holds the read-only folder: Wine cannot remove
  // what lies in a folder the host marks read-only, Windows can.
  Step ClearTree() {
    std::string folder =
        "@\\" + Windows(OneOf(Chance(60) ? stages_ : folders_));
    if (folder == "@\\") folder += Windows(OneOf(stages_));
    std::vector<std::string> event = WalkEventFields();
    return Op(execops::Operation::kClearTree, {folder, event[0], event[1]});
  }
  // A drive root lists no "." and "..".
  Step Dots() {
    static const std::vector<std::string> kRoots = {"Z:\\*.*", "C:\\*.*",
                                                    "z:\\*"};
    if (Chance(30))
      return Op(execops::Operation::kDots, {AnyFolder() + "\\*.*"});
    return Op(execops::Operation::kDots, {OneOf(kRoots)});
  }
  // What lies in a read-only folder, read: its listing (its ".." and "."),
  // identities, a copy out of it, the listing of a folder in it.
  Step ReadOnlyRead() {
    std::string folder = Spell(OneOf(readOnlyFolders_));
    switch (Below(4)) {
      case 0:
        return Op(execops::Operation::kList, {folder + "\\*.*"});
      case 1:
        return Op(execops::Operation::kId,
                  {Spell(OneOf(Chance(50) ? readOnlyFiles_ : readOnlyFolders_)),
                   "1"});
      case 2:
        return Op(execops::Operation::kCopy,
                  {Spell(OneOf(readOnlyFiles_)), Spell(OneOf(fresh_))});
      default:
        // Not made current: what a later step names from there would be
        // written into it.
        return Op(execops::Operation::kDots, {folder + "\\in\\*.*"});
    }
  }

  Step Event() {
    Step step;
    step.isEvent = true;
    step.event = kHostEvents[Below(6)];
    step.target = OneOf(files_);
    static const std::vector<std::string> kContents = {"", "changed",
                                                       "a longer new content"};
    step.content = OneOf(kContents);
    return step;
  }

  const Tree& tree_;
  std::mt19937_64 rng_;
  std::vector<std::string> folders_, files_, fresh_, near_, freshFolders_;
  std::vector<std::string> readOnlyFolders_, readOnlyFiles_, stages_;
  std::vector<std::string> inStages_, readOnlyNames_, devices_;
  // Steps asked for by an earlier one, each with the step number it comes at.
  std::vector<std::pair<size_t, Step>> pending_;
  size_t position_ = 0;
};

// ---------------------------------------------------------------------------
// Running one side.

struct Side {
  std::string name;                 // "native" or "wine"
  std::vector<std::string> prefix;  // what runs the program: Wine, or nothing
  std::string program;
  // What makes the code page 932, and whether the host then names files in
  // UTF-8 (Wine) rather than in the program's own bytes (the stand-in).
  std::vector<std::string> japaneseEnv;
  bool utf8Names = false;
  // `root` is some folders below `base`, so that a sequence that climbs
  // above the root with relative paths stays in this side's own folders.
  fs::path base, root, sync, out;
  std::vector<std::string> env;
  // How the program names host paths: Z: is the host's root on both sides.
  std::string Windows(const fs::path& host) const {
    return testsupport::WindowsPath(host);
  }
};

struct SideResult {
  std::vector<std::string> lines;  // one an executor line
  std::map<std::string, std::string> tree;
  std::string failure;  // the run itself failed
};

// Starts argv in `cwd`, its output in `out`'s "stdout" and "stderr".
pid_t Start(const std::vector<std::string>& argv,
            const std::vector<std::string>& env, const fs::path& cwd,
            const fs::path& out) {
  return testsupport::StartProcess(argv, env, cwd.string(),
                                   (out / "stdout").string(),
                                   (out / "stderr").string());
}

// Runs the sequence on one side, making the host events at their syncs.
SideResult RunSide(const Side& side, const Tree& tree,
                   const std::vector<Step>& steps) {
  SideResult result;
  const bool utf8 = tree.japanese && side.utf8Names;
  HostNames host = [utf8](const std::string& text) {
    return utf8 ? Converted(text, "UTF-8", "CP932") : text;
  };
  RemoveTree(side.base);
  BuildTree(tree, side.root, host);
  RemoveTree(side.sync);
  MakeDirs(side.sync);
  MakeDirs(side.out);
  std::string script;
  std::vector<const Step*> events;
  for (const Step& step : steps) {
    if (step.isEvent) {
      script += "sync\t" + std::to_string(events.size()) + "\n";
      events.push_back(&step);
    } else {
      script += step.line + "\n";
    }
  }
  fs::path scriptPath = side.out / "script";
  WriteFile(scriptPath, script);
  std::vector<std::string> argv = side.prefix;
  argv.push_back(side.program);
  argv.push_back(side.Windows(scriptPath));
  argv.push_back(side.Windows(side.root));
  argv.push_back(side.Windows(side.sync));
  std::vector<std::string> env = side.env;
  if (tree.japanese)
    env.insert(env.end(), side.japaneseEnv.begin(), side.japaneseEnv.end());
  pid_t pid = Start(argv, env, side.root, side.out);
  if (pid < 0) {
    result.failure = "fork failed";
    return result;
  }
  size_t next = 0;
  size_t nextWalk = 0;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    fs::path walkReady =
        side.sync / ("w" + std::to_string(nextWalk) + ".ready");
    if (Exists(walkReady) &&
        ApplyWalkEvent(ReadFile(walkReady), side.root, host)) {
      WriteFile(side.sync / ("w" + std::to_string(nextWalk) + ".go"), "");
      ++nextWalk;
      continue;
    }
    if (next < events.size()) {
      fs::path ready = side.sync / (std::to_string(next) + ".ready");
      if (Exists(ready)) {
        ApplyEvent(*events[next], side.root, host);
        WriteFile(side.sync / (std::to_string(next) + ".go"), "");
        ++next;
        continue;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.failure = side.name + " executor did not end";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::string out = ReadFile(side.out / "stdout");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.size() < 4 ||
      out.compare(out.size() - 4, 4, "end\n") != 0) {
    result.failure = side.name + " executor failed (status " +
                     std::to_string(status) + "): " + out +
                     ReadFile(side.out / "stderr");
    return result;
  }
  // Above the root, the folders of each side differ in their name.
  std::string base = side.Windows(side.base);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "end") continue;
    for (size_t at = line.find(base); at != std::string::npos;
         at = line.find(base, at + 1))
      line.replace(at, base.size(), "#");
    result.lines.push_back(line);
  }
  for (const auto& entry : testsupport::Snapshot(side.root))
    result.tree[utf8 ? Converted(entry.first, "CP932", "UTF-8") : entry.first] =
        entry.second;
  return result;
}

// ---------------------------------------------------------------------------
// Comparing.

// One executor line read into its parts: "<number> <operation> <status>"
// and then "key=value" tokens and "name:value" items (platform_exec.cc).
struct Outcome {
  std::string op, status;
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> items;

  bool Ok() const { return status == "1"; }
  // The failure's code; 0 for none.
  uint32_t Error() const { return Number("e"); }
  uint32_t Number(const std::string& key, int base = 10) const {
    auto value = values.find(key);
    return value == values.end() ? 0
                                 : static_cast<uint32_t>(std::strtoul(
                                       value->second.c_str(), nullptr, base));
  }
  const std::string* Item(const std::string& name) const {
    for (const auto& item : items)
      if (item.first == name) return &item.second;
    return nullptr;
  }
};

Outcome ParseLine(const std::string& line) {
  Outcome outcome;
  std::istringstream tokens(line);
  std::string number, token;
  tokens >> number >> outcome.op >> outcome.status;
  while (tokens >> token) {
    size_t equals = token.find('=');
    size_t colon = token.rfind(':');
    if (equals != std::string::npos)
      outcome.values[token.substr(0, equals)] = token.substr(equals + 1);
    else if (colon != std::string::npos)
      outcome.items.push_back(
          {token.substr(0, colon), token.substr(colon + 1)});
  }
  return outcome;
}

// Where Wine, not the stand-in, is the odd one out, or a known fault of the
// stand-in left as it is: the step behind a first mismatch that matches is
// taken out, with the reason printed, and the rest checked again. Each
// matches its cause only, as both sides' results show it.
struct Difference {
  const std::vector<Step>& steps;
  size_t index;  // of the step that differs
  const Step& step;
  std::vector<size_t> pathLengths;        // Windows length of each path field
  const std::vector<Outcome>& nativeAll;  // every step's, both sides
  const std::vector<Outcome>& wineAll;
  const Outcome& native;  // this step's
  const Outcome& wine;
  const std::set<std::string>& wineDevices;  // devices Wine's prefix reaches
};

// `matches` gives the step to take out before the rest is checked again:
// the differing one, or the earlier one that caused the difference; -1 when
// the exclusion does not apply.
struct Exclusion {
  const char* reason;
  int (*matches)(const Difference& d);
};

int Here(const Difference& d, bool applies) {
  return applies ? static_cast<int>(d.index) : -1;
}

bool HasLength(const Difference& d, size_t length) {
  return std::find(d.pathLengths.begin(), d.pathLengths.end(), length) !=
         d.pathLengths.end();
}
bool HasLengthFrom(const Difference& d, size_t length) {
  for (size_t n : d.pathLengths)
    if (n >= length) return true;
  return false;
}

// A path as a key for the place it names: "/" for the separators, and the
// names as Windows reads them (trailing dots and spaces of the last
// dropped, one trailing dot of each on the way); letters as written, for
// EqualNoCase to compare.
std::string PlaceKey(std::string path) {
  // A final separator names the folder itself.
  if (plat::windows_names::EndsWithSeparator(932, path.c_str(), path.size()))
    path.pop_back();
  std::string key;
  for (size_t start = 0;;) {
    size_t end = std::string::npos;
    for (size_t i = start; i < path.size();
         i += plat::windows_names::CharLength(932, path.c_str() + i)) {
      if (plat::windows_names::IsSeparator(path[i])) {
        end = i;
        break;
      }
    }
    std::string name = path.substr(start, end - start);
    if (name != "." && name != "..") {
      if (end == std::string::npos) {
        while (
            plat::windows_names::EndsWithDotOrSpace(name.data(), name.size()))
          name.pop_back();
      } else if (!name.empty() && name.back() == '.') {
        name.pop_back();
      }
    }
    key += name;
    if (end == std::string::npos) break;
    key += '/';
    start = end + 1;
  }
  return key;
}

// `text` holds `name` as Windows compares names, starting at a character.
bool HoldsName(const std::string& text, const std::string& name) {
  for (size_t i = 0; i + name.size() <= text.size();
       i += plat::windows_names::CharLength(932, text.c_str() + i))
    if (SameNames(text.data() + i, name.data(), name.size())) return true;
  return false;
}

// Two place keys that may name one place: the same, or one relative to a
// current folder ("" for that folder itself) that the other, from the
// root, ends in. A key's "/" is never a character's second byte.
bool SamePlace(const std::string& a, const std::string& b) {
  if (SameNames(a, b)) return true;
  bool aRooted = a.rfind("@", 0) == 0, bRooted = b.rfind("@", 0) == 0;
  if (aRooted == bRooted) return false;
  const std::string& rooted = aRooted ? a : b;
  const std::string& relative = aRooted ? b : a;
  if (relative.empty()) return true;  // the current folder, wherever it is
  const size_t start = rooted.size() - relative.size();
  return rooted.size() > relative.size() && rooted[start - 1] == '/' &&
         SameNames(rooted.data() + start, relative.data(), relative.size());
}

// Field `n` of an executor step (0: the operation); "" when there is none.
std::string Field(const Step& step, size_t n) {
  if (step.isEvent) return "";
  std::istringstream in(step.line);
  std::string field;
  for (size_t i = 0; std::getline(in, field, '\t'); ++i)
    if (i == n) return field;
  return "";
}

bool IsOp(const Step& step, execops::Operation op) {
  return Field(step, 0) == execops::Info(op).name;
}

// True when a walk over the root, where the twins are, changes each file
// from the host right after its listing.
bool WalkChangesTwins(const Step& step) {
  return IsOp(step, execops::Operation::kWalk) && Field(step, 1) == "@" &&
         Field(step, 3) != "-";
}

// True when the step names a case twin, or walks over them, and a host
// event has turned one of the twins into something else before it or in it.
bool TouchesChangedTwin(const std::vector<Step>& steps, size_t index) {
  if (WalkChangesTwins(steps[index])) return true;
  if (!HoldsName(PlaceKey(steps[index].line), "twin.txt") &&
      !(IsOp(steps[index], execops::Operation::kWalk) &&
        Field(steps[index], 1) == "@"))
    return false;
  for (size_t i = 0; i < index; ++i)
    if ((steps[i].isEvent &&
         SameNames(PlaceKey(steps[i].target), "twin.txt")) ||
        WalkChangesTwins(steps[i]))
      return true;
  return false;
}

// The path fields of an executor step: every field that is not a number,
// a slot, an action or an event.
std::vector<std::string> PathFields(const Step& step) {
  std::vector<std::string> paths;
  if (IsOp(step, execops::Operation::kAppend)) return paths;  // text
  for (size_t i = 1;; ++i) {
    std::string field = Field(step, i);
    if (field.empty()) break;
    bool number = std::all_of(field.begin(), field.end(),
                              [](char c) { return std::isdigit(c) != 0; });
    if (!number && field != "-" && field != "del" && field != "copy" &&
        field.rfind("host-", 0) != 0)
      paths.push_back(field);
  }
  return paths;
}

// The file slot a step opened last for this path is still open there: an
// open, not closed or opened again since.
bool HeldOpen(const Difference& d, const std::string& path) {
  std::string wanted = PlaceKey(path);
  std::map<std::string, std::string> slots;  // slot: path open in it
  for (size_t i = 0; i < d.index; ++i) {
    const Step& step = d.steps[i];
    bool open = IsOp(step, execops::Operation::kOpen) ||
                IsOp(step, execops::Operation::kOpenRead);
    if (open || IsOp(step, execops::Operation::kClose))
      slots.erase(Field(step, 1));
    if (open && d.nativeAll[i].Ok() && d.wineAll[i].Ok())
      slots[Field(step, 1)] = PlaceKey(Field(step, 2));
  }
  for (const auto& slot : slots)
    if (SamePlace(slot.second, wanted)) return true;
  return false;
}

// The last name of a path, without the trailing dots and spaces Windows
// drops, is a DOS device that Wine's prefix maps to a host device.
bool NamesWineDevice(const Difference& d, std::string path) {
  while (!path.empty() && (path.back() == '.' || path.back() == ' '))
    path.pop_back();
  size_t cut = LastSeparator(path);
  std::string name =
      PlaceKey(cut == std::string::npos ? path : path.substr(cut + 1));
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (const std::string& device : d.wineDevices)
    if (SameNames(name, device)) return true;
  return false;
}

const Exclusion kExclusions[] = {
    {"Wine takes a path of exactly 260 characters; Windows' MAX_PATH of 260 "
     "holds the terminating zero",
     [](const Difference& d) {
       return Here(d, HasLength(d, 260) && d.native.Error() == 206);
     }},
    {"Wine's CopyFileA takes paths of any length; the other narrow calls, "
     "and the stand-in, stop at MAX_PATH",
     [](const Difference& d) {
       return Here(d, IsOp(d.step, execops::Operation::kCopy) &&
                          d.native.Error() == 206 && HasLengthFrom(d, 260));
     }},
    {"case twins, which Windows cannot hold: with one of them changed, Wine "
     "takes the exact spelling whatever it is, the stand-in the one of the "
     "kind the call needs",
     [](const Difference& d) {
       return Here(d, TouchesChangedTwin(d.steps, d.index));
     }},
    {"UnlockFile on a byte that is not locked: Windows fails, the "
     "stand-in's fcntl succeeds; the log unlocks only what it locked",
     [](const Difference& d) {
       return Here(d, IsOp(d.step, execops::Operation::kUnlock) &&
                          d.native.Ok() && !d.wine.Ok());
     }},
    {"stand-in fault, left: a byte locked twice through one handle; "
     "Windows refuses the second LockFile (ERROR_LOCK_VIOLATION), the "
     "stand-in's fcntl lock takes it again; the log locks a byte once",
     [](const Difference& d) {
       if (!IsOp(d.step, execops::Operation::kLock) || !d.native.Ok() ||
           d.wine.Error() != 33)
         return -1;
       for (size_t i = 0; i < d.index; ++i)
         if (d.steps[i].line == d.step.line) return static_cast<int>(d.index);
       return -1;
     }},
    {"SetEndOfFile through a handle opened for reading: Wine says "
     "ERROR_INVALID_HANDLE; no caller does it",
     [](const Difference& d) {
       return Here(
           d, IsOp(d.step, execops::Operation::kTrunc) && d.wine.Error() == 6);
     }},
    {"the stand-in has no sharing modes: it deletes a file this process "
     "holds open, Windows refuses (ERROR_SHARING_VIOLATION)",
     [](const Difference& d) {
       if (IsOp(d.step, execops::Operation::kWalk)) {
         // A file of the walked folder, refused by Wine only.
         for (size_t i = 0; i < d.wine.items.size(); ++i) {
           const auto& item = d.wine.items[i];
           if (item.second.rfind("32", 0) == 0 && i < d.native.items.size() &&
               d.native.items[i].second.rfind("32", 0) != 0 &&
               HeldOpen(d, Field(d.step, 1) + "\\" + item.first))
             return static_cast<int>(d.index);
         }
         return -1;
       }
       if (d.wine.Error() != 32 || d.native.Error() == 32) return -1;
       for (const std::string& path : PathFields(d.step))
         if (HeldOpen(d, path)) return static_cast<int>(d.index);
       return -1;
     }},
    {"a DOS device Wine's prefix maps to a host device (NUL, CON, AUX, a "
     "port): Wine reaches it, the stand-in has none and fails as for a "
     "device the machine lacks",
     [](const Difference& d) {
       if (d.native.Error() != 2) return -1;
       for (const std::string& path : PathFields(d.step))
         if (NamesWineDevice(d, path)) return static_cast<int>(d.index);
       return -1;
     }},
};

struct Verdict {
  bool same = true;
  bool broken = false;     // an executor did not run to its end
  std::string excludedBy;  // set when the first mismatch is excluded
  int step = -1;           // the step that differs first, if one does
  std::string report;
};

Verdict Compare(const std::vector<Step>& steps, size_t rootLength,
                const SideResult& native, const SideResult& wine,
                const std::set<std::string>& wineDevices) {
  Verdict verdict;
  if (!native.failure.empty() || !wine.failure.empty()) {
    verdict.same = false;
    verdict.broken = true;
    verdict.report = native.failure + wine.failure;
    return verdict;
  }
  std::vector<Outcome> nativeAll, wineAll;
  for (const std::string& line : native.lines)
    nativeAll.push_back(ParseLine(line));
  for (const std::string& line : wine.lines) wineAll.push_back(ParseLine(line));
  size_t n = std::max(native.lines.size(), wine.lines.size());
  nativeAll.resize(n);
  wineAll.resize(n);
  for (size_t i = 0; i < n; ++i) {
    std::string a = i < native.lines.size() ? native.lines[i] : "(none)";
    std::string b = i < wine.lines.size() ? wine.lines[i] : "(none)";
    if (a == b) continue;
    verdict.same = false;
    std::vector<size_t> lengths;
    for (const std::string& field : PathFields(steps[i]))
      lengths.push_back(field[0] == '@' ? rootLength + field.size() - 1
                                        : field.size());
    Difference d{steps,        i,          steps[i],
                 lengths,      nativeAll,  wineAll,
                 nativeAll[i], wineAll[i], wineDevices};
    verdict.step = static_cast<int>(i);
    for (const Exclusion& exclusion : kExclusions) {
      int cause = exclusion.matches(d);
      if (cause < 0) continue;
      verdict.excludedBy = exclusion.reason;
      verdict.step = cause;
    }
    verdict.report = "first difference, step " + std::to_string(i + 1) + " (" +
                     Describe(steps[i]) + "):\n  native: " + a +
                     "\n  wine:   " + b + "\n";
    return verdict;
  }
  std::set<std::string> keys;
  for (const auto& entry : native.tree) keys.insert(entry.first);
  for (const auto& entry : wine.tree) keys.insert(entry.first);
  for (const std::string& key : keys) {
    auto a = native.tree.find(key);
    auto b = wine.tree.find(key);
    std::string va = a == native.tree.end() ? "(missing)" : a->second;
    std::string vb = b == wine.tree.end() ? "(missing)" : b->second;
    if (va == vb) continue;
    verdict.same = false;
    verdict.report += "tree differs at " + key + ":\n  native: " + va +
                      "\n  wine:   " + vb + "\n";
  }
  return verdict;
}

// ---------------------------------------------------------------------------
// The harness: both sides, shrinking, seeds.

class Differ {
 public:
  Differ() {
    fs::path work = Setting("work");
    if (work.empty()) work = "/tmp/qvupdate-platform-diff";
    work_ = fs::absolute(work);
    native_.name = "native";
    native_.program = Setting("native-exec");
    native_.base = work_ / "n";
    native_.root = native_.base / "up/up/up/up/tree";
    native_.sync = work_ / "sync-n";
    native_.out = work_ / "out-n";
    wine_.name = "wine";
    wine_.program = Setting("win32-exec");
    // Wine checks a read-only file against the host's permission bits,
    // which root passes: without that power it refuses writes to one as
    // Windows does. The server, which opens files for its clients, too.
    wine_.prefix = {"setpriv", "--bounding-set=-dac_override,-dac_read_search",
                    "wine"};
    wine_.base = work_ / "w";
    wine_.root = wine_.base / "up/up/up/up/tree";
    wine_.sync = work_ / "sync-w";
    wine_.out = work_ / "out-w";
    prefix_ = work_ / "prefix";
    native_.env = testsupport::ProgramEnvironment("");
    native_.env.push_back("QVUPDATE_DRIVE_C=" + (work_ / "drive_c").string());
    wine_.env = testsupport::ProgramEnvironment(prefix_.string());
    native_.japaneseEnv = {"QVUPDATE_CODEPAGE=932"};
    std::string locales = Setting("locpath");
    wine_.japaneseEnv = {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8",
                         "LOCPATH=" + locales};
    wine_.utf8Names = true;
    japanese_ = !locales.empty() && Exists(locales + "/ja_JP.UTF-8/LC_CTYPE");
    for (bool japanese : {false, true})
      trees_[japanese] =
          MakeTreeSpec(native_.Windows(native_.root).size(), japanese);
  }

  // Empty when ready; else why not.
  std::string Prepare() {
    if (native_.program.empty() || !Exists(native_.program))
      return "no native executor: '" + native_.program + "'";
    if (wine_.program.empty() || !Exists(wine_.program))
      return "no win32 executor: '" + wine_.program +
             "' (build the win32 preset)";
    MakeDirs(work_);
    // Not empty, as Wine's drive C: is not: an empty root lists nothing.
    MakeDirs(work_ / "drive_c" / "windows");
    fs::path tool = work_ / "tool";
    MakeDirs(tool);
    auto run = [&](const std::vector<std::string>& argv) {
      int status = 0;
      pid_t pid = Start(argv, wine_.env, work_, tool);
      waitpid(pid, &status, 0);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    fs::path memo = prefix_ / "qvtest-nt40";
    if (!Exists(memo)) {
      MakeDirs(prefix_);
      if (!run({"wineboot", "-i"}))
        return "wineboot failed: " + ReadFile(tool / "stderr");
      if (!run({"wine", "reg", "add",
                "HKCU\\Software\\Wine\\AppDefaults\\platform_exec.exe", "/v",
                "Version", "/d", "nt40", "/f"}))
        return "could not set the Windows version: " +
               ReadFile(tool / "stderr");
      WriteFile(memo, "");
    }
    // A server that ends by itself a minute after its last client, and that
    // cannot pass permission bits either: one of this prefix started
    // otherwise is ended first.
    run({"wineserver", "-k"});
    run({"setpriv", "--bounding-set=-dac_override,-dac_read_search",
         "wineserver", "-p60"});
    // The DOS devices Wine reaches on this machine: NUL and CON always,
    // the ports its prefix maps to host devices, and AUX and PRN through
    // COM1 and LPT1.
    wineDevices_ = {"nul", "con"};
    for (const char* port : {"com", "lpt"})
      for (char digit = '1'; digit <= '9'; ++digit)
        if (fs::is_symlink(prefix_ / "dosdevices" /
                           (port + std::string(1, digit))))
          wineDevices_.insert(port + std::string(1, digit));
    if (wineDevices_.count("com1") != 0) wineDevices_.insert("aux");
    if (wineDevices_.count("lpt1") != 0) wineDevices_.insert("prn");
    return "";
  }

  Verdict Check(const Tree& tree, const std::vector<Step>& steps) {
    ++runs_;
    SideResult a = RunSide(native_, tree, steps);
    SideResult b = RunSide(wine_, tree, steps);
    return Compare(steps, tree.rootLength, a, b, wineDevices_);
  }

  static bool Fails(const Verdict& v) {
    return !v.same && !v.broken && v.excludedBy.empty();
  }

  // The shortest sequence found that still fails: first cut after the
  // first difference, then drop ever smaller runs of steps.
  std::vector<Step> Shrink(const Tree& tree, std::vector<Step> steps,
                           const Verdict& first) {
    if (first.step >= 0) {
      size_t n = static_cast<size_t>(first.step) + 1;
      if (n < steps.size()) {
        std::vector<Step> shorter(steps.begin(), steps.begin() + n);
        Verdict v = Check(tree, shorter);
        if (Fails(v)) steps = shorter;
      }
    }
    int budget = 150;
    for (size_t chunk = std::max<size_t>(1, steps.size() / 2); chunk >= 1;) {
      bool removed = false;
      for (size_t at = 0; at < steps.size() && budget > 0;) {
        std::vector<Step> trial;
        for (size_t i = 0; i < steps.size(); ++i)
          if (i < at || i >= at + chunk) trial.push_back(steps[i]);
        --budget;
        Verdict v = Check(tree, trial);
        if (Fails(v)) {
          steps = trial;
          removed = true;
        } else {
          at += chunk;
        }
      }
      if (budget <= 0) break;
      if (!removed) {
        if (chunk == 1) break;
        chunk /= 2;
      }
    }
    return steps;
  }

  // Runs one seed; false on a mismatch that no exclusion explains.
  bool RunSeed(uint64_t seed, std::string* report) {
    const Tree& tree = trees_[japanese_ && seed % 4 == 3];
    Generator generator(tree, seed, wineDevices_);
    std::vector<Step> steps = generator.Sequence(kLength);
    Verdict verdict = Check(tree, steps);
    // An excluded step is taken out and the rest run again, so that one
    // known difference does not end the sequence's check.
    while (!verdict.same && !verdict.broken && !verdict.excludedBy.empty()) {
      ++excluded_;
      std::printf("seed %llu: step %d excluded (%s)\n",
                  static_cast<unsigned long long>(seed), verdict.step + 1,
                  verdict.excludedBy.c_str());
      if (verdict.step < 0) return true;  // nothing to take out
      steps.erase(steps.begin() + verdict.step);
      verdict = Check(tree, steps);
    }
    if (verdict.same) return true;
    if (verdict.broken) {
      *report = "seed " + std::to_string(seed) + ": " + verdict.report;
      return false;
    }
    std::vector<Step> shortest = Shrink(tree, steps, verdict);
    Verdict last = Check(tree, shortest);
    std::ostringstream text;
    if (last.same) {
      text << "seed " << seed << ": the backends differed once, but not "
           << "again on the same sequence:\n"
           << verdict.report;
      *report = text.str();
      return false;
    }
    text << "seed " << seed << ": the backends differ; shortest sequence ("
         << shortest.size() << " of " << steps.size() << " steps):\n";
    for (size_t i = 0; i < shortest.size(); ++i)
      text << "  " << i + 1 << ". " << Describe(shortest[i]) << "\n";
    text << last.report;
    *report = text.str();
    return false;
  }

  int runs() const { return runs_; }
  int excluded() const { return excluded_; }

  static constexpr size_t kLength = 40;

 private:
  fs::path work_, prefix_;
  Side native_, wine_;
  // One sequence in four runs in code page 932, when the locale is there.
  Tree trees_[2];
  bool japanese_ = false;
  std::set<std::string> wineDevices_;
  int runs_ = 0;
  int excluded_ = 0;
};

// What CI runs: some 50 milliseconds each.
constexpr uint64_t kFixedSeeds = 40;

TEST(PlatformDiff, SequencesGiveTheSameResultsOnBothBackends) {
  Differ differ;
  std::string why = differ.Prepare();
  if (!why.empty()) GTEST_SKIP() << why;
  std::vector<uint64_t> seeds;
  const char* seconds = std::getenv("QVUPDATE_DIFF_SECONDS");
  const char* one = std::getenv("QVUPDATE_DIFF_SEED");
  double limit = seconds != nullptr ? std::strtod(seconds, nullptr) : 0;
  if (one != nullptr) {
    seeds.push_back(std::strtoull(one, nullptr, 10));
  } else if (limit <= 0) {
    for (uint64_t seed = 1; seed <= kFixedSeeds; ++seed) seeds.push_back(seed);
  }
  std::random_device device;
  auto start = std::chrono::steady_clock::now();
  int tried = 0, failed = 0;
  for (size_t i = 0;; ++i) {
    uint64_t seed;
    if (i < seeds.size()) {
      seed = seeds[i];
    } else if (limit > 0 && std::chrono::duration<double>(
                                std::chrono::steady_clock::now() - start)
                                    .count() < limit) {
      seed = (static_cast<uint64_t>(device()) << 32) | device();
      std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
      std::fflush(stdout);
    } else {
      break;
    }
    ++tried;
    std::string report;
    if (!differ.RunSeed(seed, &report)) {
      ++failed;
      ADD_FAILURE() << report;
    }
  }
  std::printf(
      "platform diff: %d sequences, %d differed, %d steps excluded, %d runs\n",
      tried, failed, differ.excluded(), differ.runs());
}

}  // namespace

// What ctest counts as skipped (SKIP_RETURN_CODE): no executor or no Wine
// prefix to compare with.
constexpr int kSkipped = 77;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testsupport::SettingsFromArguments(argc, argv);
  int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (result == 0 && unit.skipped_test_count() > 0 &&
      unit.successful_test_count() == 0)
    return kSkipped;
  return result;
}
