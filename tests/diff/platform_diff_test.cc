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
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RemoveTree;
using testsupport::WriteFile;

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
};

Tree MakeTreeSpec(size_t rootLength) {
  Tree tree;
  tree.rootLength = rootLength;
  tree.folders = {"sub", "sub/deep", "empty", "rosub", "long", "dest"};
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
  };
  // "@\near\<N...>\" ends 230 characters in; names of 25 to 32 characters
  // make paths of 255 to 262.
  size_t used = rootLength + std::strlen("\\near\\") + 1;
  tree.nearFolder = "near/" + std::string(230 - used, 'N');
  tree.folders.push_back("near");
  tree.folders.push_back(tree.nearFolder);
  for (size_t n = 25; n <= 32; ++n) {
    if (n == 30) continue;  // exactly 260: see the exclusions
    std::string name = std::string(n - 4, 'f') + ".txt";
    tree.nearNames.push_back(name);
    if (n % 2 == 0)
      tree.files.push_back({tree.nearFolder + "/" + name, "near", false});
  }
  return tree;
}

void BuildTree(const Tree& tree, const fs::path& root) {
  ASSERT_TRUE(RemoveTree(root)) << root;
  MakeDirs(root);
  for (const std::string& folder : tree.folders) MakeDirs(root / folder);
  for (const TreeFile& file : tree.files) {
    WriteFile(root / file.path, file.content);
    if (file.readOnly) chmod((root / file.path).c_str(), 0444);
  }
}

// ---------------------------------------------------------------------------
// Sequences: operations for the executor, and host events between them.

enum class HostEvent { kRewrite, kReadOnly, kWritable, kRemove, kToFolder };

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
  }
}

void ApplyEvent(const Step& step, const fs::path& root) {
  ApplyEvent(step.event, root / step.target, step.content);
}

// A walk's event, from what the executor wrote in its ready file: "<event>
// TAB <folder as written, "@\\..."> TAB <name> LF". False until all of it is
// there.
bool ApplyWalkEvent(const std::string& note, const fs::path& root) {
  if (note.empty() || note.back() != '\n') return false;
  size_t a = note.find('\t');
  size_t b = note.find('\t', a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  std::string event = note.substr(0, a);
  std::string folder = note.substr(a + 1, b - a - 1);
  std::string name = note.substr(b + 1, note.size() - b - 2);
  fs::path target = root;
  if (folder.size() > 2) {
    std::string relative = folder.substr(2);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    target /= relative;
  }
  target /= name;
  for (HostEvent kind :
       {HostEvent::kRewrite, HostEvent::kReadOnly, HostEvent::kWritable,
        HostEvent::kRemove, HostEvent::kToFolder})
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
  Generator(const Tree& tree, uint64_t seed) : tree_(tree), rng_(seed) {
    folders_ = {""};
    for (const std::string& folder : tree.folders) folders_.push_back(folder);
    for (const TreeFile& file : tree.files) files_.push_back(file.path);
    // Names that are not there yet, in folders that are and are not.
    fresh_ = {"new.txt",           "sub/new.dat",   "empty/made",
              "sub/deep/copy.txt", "missing/x.txt", "rosub/new.txt",
              "a.txt/under",       "Log.txt"};
    for (const std::string& name : tree.nearNames)
      near_.push_back(tree.nearFolder + "/" + name);
    freshFolders_ = {"newdir", "sub/newdir", "missing/newdir",
                     tree.nearFolder + "/" + std::string(24, 'd'),
                     tree.nearFolder + "/" + std::string(17, 'd')};
  }

  std::vector<Step> Sequence(size_t length) {
    std::vector<Step> steps;
    while (steps.size() < length) steps.push_back(NextStep());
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
        {6, &Generator::MakeDir},  {4, &Generator::RemoveDir},
        {8, &Generator::Copy},     {6, &Generator::Delete},
        {3, &Generator::Normal},   {3, &Generator::ChangeDir},
        {2, &Generator::GetDir},   {1, &Generator::Free},
        {5, &Generator::List},     {4, &Generator::OpenAppend},
        {2, &Generator::OpenRead}, {4, &Generator::Append},
        {2, &Generator::Read},     {2, &Generator::ReadAt},
        {2, &Generator::Truncate}, {2, &Generator::Length},
        {2, &Generator::Close},    {4, &Generator::Event},
        {3, &Generator::Walk},     {2, &Generator::Id},
        {2, &Generator::Lock},     {1, &Generator::Unlock},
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
    std::string folded = Folded(path);
    int same = 0;
    for (const TreeFile& file : tree_.files)
      if (Folded(file.path) == folded) ++same;
    return same > 1;
  }
  static std::string Folded(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(c));
    return text;
  }

  // A path in Windows spelling from the root, maybe in another case, as
  // "@\..."; now and then relative to the current folder instead, which is
  // the root or another folder by then.
  std::string Spell(const std::string& relative) {
    std::string path = relative;
    if (!IsTwin(relative) && Chance(30)) {
      for (char& c : path)
        if (Chance(50))
          c = static_cast<char>(std::isupper(c) ? std::tolower(c)
                                                : std::toupper(c));
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    if (!path.empty() && Chance(10)) return path;
    if (path.empty()) return "@\\";
    return "@\\" + path;
  }

  std::string AnyFile() {
    if (Chance(4)) return Spell(OneOf(near_));
    return Spell(Chance(75) ? OneOf(files_) : OneOf(fresh_));
  }
  std::string AnyFolder() {
    if (Chance(15)) return Spell(OneOf(freshFolders_));
    std::string folder = Spell(OneOf(folders_));
    if (Chance(10) && folder.size() > 2) folder += "\\";
    return folder;
  }
  std::string AnyPath() { return Chance(50) ? AnyFile() : AnyFolder(); }

  static Step Op(std::initializer_list<std::string> fields) {
    Step step;
    for (const std::string& field : fields) {
      if (!step.line.empty()) step.line += '\t';
      step.line += field;
    }
    return step;
  }
  std::string Slot() { return std::to_string(Below(2)); }

  Step MakeDir() {
    return Op({"mkdir", Chance(60) ? Spell(OneOf(freshFolders_)) : AnyPath()});
  }
  Step RemoveDir() { return Op({"rmdir", AnyPath()}); }
  Step Copy() {
    std::string to =
        Chance(50) ? Spell(OneOf(Chance(8) ? near_ : fresh_)) : AnyPath();
    return Op({"copy", AnyFile(), to});
  }
  Step Delete() { return Op({"del", AnyPath()}); }
  Step Normal() { return Op({"normal", AnyPath()}); }
  Step ChangeDir() {
    static const std::vector<std::string> kRelative = {"..", "sub", ".\\DEEP",
                                                       "..\\Rosub"};
    if (Chance(35)) return Op({"cd", "@\\"});
    if (Chance(20)) return Op({"cd", OneOf(kRelative)});
    return Op({"cd", AnyFolder()});
  }
  Step GetDir() {
    static const std::vector<std::string> kSizes = {"0", "3", "300"};
    return Op({"pwd", OneOf(kSizes)});
  }
  Step Free() {
    static const std::vector<std::string> kRoots = {"Z:\\", "C:\\", "Q:\\"};
    return Op({"free", OneOf(kRoots)});
  }
  Step List() {
    std::string folder = Chance(95) ? AnyFolder() : AnyFile();
    if (folder.back() != '\\') folder += "\\";
    return Op({"list", folder + "*.*"});
  }
  // One appender at a time: a second would wait half a minute for the
  // first one's lock, on both sides.
  Step OpenAppend() { return Op({"open", "0", AnyFile()}); }
  Step OpenRead() { return Op({"openr", "1", AnyFile()}); }
  Step Append() {
    static const std::vector<std::string> kTexts = {"x", "line\r\n",
                                                    "more text here"};
    return Op({"append", Slot(), OneOf(kTexts)});
  }
  Step Read() { return Op({"read", Slot(), std::to_string(1 + Below(20))}); }
  Step ReadAt() {
    return Op({"readat", Slot(), std::to_string(Below(12)),
               std::to_string(1 + Below(6))});
  }
  Step Truncate() { return Op({"trunc", Slot(), std::to_string(Below(8))}); }
  Step Length() { return Op({"len", Slot()}); }
  Step Close() { return Op({"close", Slot()}); }
  Step Id() { return Op({"id", AnyPath(), Chance(50) ? "1" : "0"}); }
  // Bytes at and beyond the end, as the log locks them.
  // Through the appender's slot only, as the log locks.
  Step Lock() { return Op({"lock", "0", std::to_string(Below(3) * 1000)}); }
  Step Unlock() { return Op({"unlock", "0", std::to_string(Below(3) * 1000)}); }

  // A walk over one folder of the tree as spelled, acting on each file
  // right after it is listed, maybe after a host event on it. Copies come
  // from folders without case twins: which twin's content a copy of both
  // ends with depends on the listing's order.
  Step Walk() {
    static const std::vector<std::string> kFolders = {"@\\sub", "@\\rosub",
                                                      "@\\sub\\deep"};
    bool copy = Chance(50);
    std::string folder = !copy && Chance(30) ? "@" : OneOf(kFolders);
    std::string event = "-";
    if (Chance(70)) event = EventName(static_cast<HostEvent>(Below(5)));
    return Op({"walk", folder, copy ? "copy" : "del", event, "@\\dest"});
  }

  Step Event() {
    static const HostEvent kEvents[] = {
        HostEvent::kRewrite, HostEvent::kReadOnly, HostEvent::kWritable,
        HostEvent::kRemove, HostEvent::kToFolder};
    Step step;
    step.isEvent = true;
    step.event = kEvents[Below(5)];
    step.target = OneOf(files_);
    static const std::vector<std::string> kContents = {"", "changed",
                                                       "a longer new content"};
    step.content = OneOf(kContents);
    return step;
  }

  const Tree& tree_;
  std::mt19937_64 rng_;
  std::vector<std::string> folders_, files_, fresh_, near_, freshFolders_;
};

// ---------------------------------------------------------------------------
// Running one side.

struct Side {
  std::string name;                 // "native" or "wine"
  std::vector<std::string> prefix;  // what runs the program: Wine, or nothing
  std::string program;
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
  RemoveTree(side.base);
  BuildTree(tree, side.root);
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
  pid_t pid = Start(argv, side.env, side.root, side.out);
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
    if (Exists(walkReady) && ApplyWalkEvent(ReadFile(walkReady), side.root)) {
      WriteFile(side.sync / ("w" + std::to_string(nextWalk) + ".go"), "");
      ++nextWalk;
      continue;
    }
    if (next < events.size()) {
      fs::path ready = side.sync / (std::to_string(next) + ".ready");
      if (Exists(ready)) {
        ApplyEvent(*events[next], side.root);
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
  result.tree = testsupport::Snapshot(side.root);
  return result;
}

// ---------------------------------------------------------------------------
// Comparing.

// Where Wine, not the stand-in, is the odd one out, or a known fault of the
// stand-in that is being fixed elsewhere: the step behind a first mismatch
// that matches is taken out, with the reason printed, and the rest checked
// again.
struct Difference {
  const std::vector<Step>& steps;
  size_t index;  // of the step that differs
  const Step& step;
  std::vector<size_t> pathLengths;  // Windows length of each "@" field
  std::string op, native, wine;     // the operation and both lines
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

bool WineSays(const Difference& d, const std::string& text) {
  return d.wine.find(text) != std::string::npos;
}
bool Succeeded(const std::string& line) {
  return line.size() > 2 && line.compare(line.size() - 2, 2, " 1") == 0;
}

std::string FoldedKey(std::string path) {
  for (char& c : path) c = static_cast<char>(c == '\\' ? '/' : std::tolower(c));
  return path;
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

// True when a walk over the root, where the twins are, changes each file
// from the host right after its listing.
bool WalkChangesTwins(const Step& step) {
  return Field(step, 0) == "walk" && Field(step, 1) == "@" &&
         Field(step, 3) != "-";
}

// True when the step names a case twin, or walks over them, and a host
// event has turned one of the twins into something else before it or in it.
bool TouchesChangedTwin(const std::vector<Step>& steps, size_t index) {
  if (WalkChangesTwins(steps[index])) return true;
  std::string line = FoldedKey(steps[index].line);
  if (line.find("twin.txt") == std::string::npos &&
      !(Field(steps[index], 0) == "walk" && Field(steps[index], 1) == "@"))
    return false;
  for (size_t i = 0; i < index; ++i)
    if ((steps[i].isEvent && FoldedKey(steps[i].target) == "twin.txt") ||
        WalkChangesTwins(steps[i]))
      return true;
  return false;
}

const Exclusion kExclusions[] = {
    {"Wine takes a path of exactly 260 characters; Windows' MAX_PATH of 260 "
     "holds the terminating zero",
     [](const Difference& d) { return Here(d, HasLength(d, 260)); }},
    {"Wine's CopyFileA takes paths of any length; the other narrow calls, "
     "and the stand-in, stop at MAX_PATH",
     [](const Difference& d) {
       return Here(
           d, d.op == "copy" && d.native.find(" 0 e=206") != std::string::npos);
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
       return Here(
           d, d.op == "unlock" && Succeeded(d.native) && !Succeeded(d.wine));
     }},
    {"stand-in fault, left: a byte locked twice through one handle; "
     "Windows refuses the second LockFile (ERROR_LOCK_VIOLATION), the "
     "stand-in's fcntl lock takes it again; the log locks a byte once",
     [](const Difference& d) {
       if (d.op != "lock" || !Succeeded(d.native) || !WineSays(d, "e=33"))
         return -1;
       for (size_t i = 0; i < d.index; ++i)
         if (d.steps[i].line == d.step.line) return static_cast<int>(d.index);
       return -1;
     }},
    {"SetEndOfFile through a handle opened for reading: Wine says "
     "ERROR_INVALID_HANDLE; no caller does it",
     [](const Difference& d) {
       return Here(d, d.op == "trunc" && WineSays(d, "e=6"));
     }},
    {"the stand-in has no sharing modes: it deletes a file this process "
     "holds open, Windows refuses (ERROR_SHARING_VIOLATION)",
     [](const Difference& d) {
       return Here(d, WineSays(d, "e=32") &&
                          d.native.find("e=32") == std::string::npos);
     }},
};

struct Verdict {
  bool same = true;
  bool broken = false;     // an executor did not run to its end
  std::string excludedBy;  // set when the first mismatch is excluded
  int step = -1;           // the step that differs first, if one does
  std::string report;
};

std::string OpOf(const std::string& line) {
  size_t a = line.find(' ');
  size_t b = line.find(' ', a + 1);
  return line.substr(a + 1, b - a - 1);
}

Verdict Compare(const std::vector<Step>& steps, size_t rootLength,
                const SideResult& native, const SideResult& wine) {
  Verdict verdict;
  if (!native.failure.empty() || !wine.failure.empty()) {
    verdict.same = false;
    verdict.broken = true;
    verdict.report = native.failure + wine.failure;
    return verdict;
  }
  size_t n = std::max(native.lines.size(), wine.lines.size());
  for (size_t i = 0; i < n; ++i) {
    std::string a = i < native.lines.size() ? native.lines[i] : "(none)";
    std::string b = i < wine.lines.size() ? wine.lines[i] : "(none)";
    if (a == b) continue;
    verdict.same = false;
    Difference d{steps, i, steps[i], {}, OpOf(a), a, b};
    std::istringstream fields(steps[i].line);
    for (std::string field; std::getline(fields, field, '\t');)
      if (!field.empty() && field[0] == '@')
        d.pathLengths.push_back(rootLength + field.size() - 1);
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
    std::vector<std::string> base;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("QVUPDATE_", 0) == 0 || entry.rfind("QVTEST_", 0) == 0 ||
          entry.rfind("WINE", 0) == 0)
        continue;
      base.push_back(entry);
    }
    native_.env = base;
    native_.env.push_back("QVUPDATE_DRIVE_C=" + (work_ / "drive_c").string());
    wine_.env = base;
    wine_.env.push_back("WINEPREFIX=" + prefix_.string());
    wine_.env.push_back("WINEARCH=win32");
    wine_.env.push_back("WINEDEBUG=-all");
    wine_.env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    tree_ = MakeTreeSpec(native_.Windows(native_.root).size());
  }

  // Empty when ready; else why not.
  std::string Prepare() {
    if (native_.program.empty() || !Exists(native_.program))
      return "no native executor: '" + native_.program + "'";
    if (wine_.program.empty() || !Exists(wine_.program))
      return "no win32 executor: '" + wine_.program +
             "' (build the win32 preset)";
    MakeDirs(work_);
    MakeDirs(work_ / "drive_c");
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
    return "";
  }

  Verdict Check(const std::vector<Step>& steps) {
    ++runs_;
    SideResult a = RunSide(native_, tree_, steps);
    SideResult b = RunSide(wine_, tree_, steps);
    return Compare(steps, tree_.rootLength, a, b);
  }

  static bool Fails(const Verdict& v) {
    return !v.same && !v.broken && v.excludedBy.empty();
  }

  // The shortest sequence found that still fails: first cut after the
  // first difference, then drop ever smaller runs of steps.
  std::vector<Step> Shrink(std::vector<Step> steps, const Verdict& first) {
    size_t cut = first.report.find("step ");
    if (cut != std::string::npos) {
      size_t n = std::strtoul(first.report.c_str() + cut + 5, nullptr, 10);
      if (n > 0 && n < steps.size()) {
        std::vector<Step> shorter(steps.begin(), steps.begin() + n);
        Verdict v = Check(shorter);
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
        Verdict v = Check(trial);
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
    Generator generator(tree_, seed);
    std::vector<Step> steps = generator.Sequence(kLength);
    Verdict verdict = Check(steps);
    // An excluded step is taken out and the rest run again, so that one
    // known difference does not end the sequence's check.
    while (!verdict.same && !verdict.broken && !verdict.excludedBy.empty()) {
      ++excluded_;
      std::printf("seed %llu: step %d excluded (%s)\n",
                  static_cast<unsigned long long>(seed), verdict.step + 1,
                  verdict.excludedBy.c_str());
      if (verdict.step < 0) return true;  // nothing to take out
      steps.erase(steps.begin() + verdict.step);
      verdict = Check(steps);
    }
    if (verdict.same) return true;
    if (verdict.broken) {
      *report = "seed " + std::to_string(seed) + ": " + verdict.report;
      return false;
    }
    std::vector<Step> shortest = Shrink(steps, verdict);
    Verdict last = Check(shortest);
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
  Tree tree_;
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

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testsupport::SettingsFromArguments(argc, argv);
  return RUN_ALL_TESTS();
}
