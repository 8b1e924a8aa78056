/*
 * Runs a command-line agent as a child process for each task and turns its stream of JSON lines
 * into a bounded queue of steps. Take writes a private tool configuration, spawns the child in its
 * own process group and starts a reader thread, which parses the output, reaps the child and
 * closes the queue; the caller holds the other end. Running tasks sit in taken_ under takenMu_,
 * while carried_, under carriedMu_, maps a conversation to the child's session so that a later
 * task resumes it. Stopping a run means cancelling its context: the reader sees that, signals the
 * group, and fires the event that stop() waits for.
 */
#include "adapter/agent/claudecode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/sync.hpp"
#include "base/wake_fd.hpp"

extern char** environ;

namespace tarvo::adapter::agent {

namespace fs = std::filesystem;
using core::port::Kind;
using core::port::Step;
using json = nlohmann::json;

const base::Error ErrNoTools = base::Error::New("no tools to give an agent");
// Take gives this once Close has set shut_.
const base::Error ErrClosing = base::Error::New("this agent is closing");
// A conversation has at most one run at a time, as both would resume the same session; tasks
// without a conversation are not held to this.
const base::Error ErrAnswering = base::Error::New("this conversation is being answered already");

namespace {

constexpr std::size_t kRoom = 16;               // steps a work holds before its reader waits
constexpr std::size_t kLongestLine = 32 << 20;  // a longer line of the stream is skipped
constexpr std::size_t kErrorTail = 16 << 10;    // how much of the child's standard error is kept
constexpr std::size_t kStepEvery = 200;         // bytes of a call's input between its steps
// The least time between two tellings of a draft within one call; the first goes out at once.
constexpr auto kDrawEvery = std::chrono::milliseconds(50);
// How long the pipes are still read after the child has exited or the group was killed: a process
// that inherited them can hold them open, and their end would then never come.
constexpr auto kOutputAfterEnd = std::chrono::seconds(2);

// Variables kept from the child. Names are compared whole, so a longer name that merely begins
// like one of these is passed on.
constexpr std::string_view kInherited[] = {
    "CLAUDECODE",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_CHILD_SESSION",
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_EXECPATH",
    "CLAUDE_CODE_MESSAGING_SOCKET",
    "CLAUDE_CODE_MESSAGING_TOKEN",
    "CLAUDE_PID",
    "CLAUDE_EFFORT",
};

// Tried in this order when PATH has no match. A leading ~/ stands for the home folder, and an
// entry with * is expanded by glob.
constexpr std::string_view kPlaces[] = {
    "~/.local/bin/claude",
    "~/.claude/local/claude",
    "~/Applications/Claude Code URL Handler.app/Contents/MacOS/claude",
    "/Applications/Claude Code URL Handler.app/Contents/MacOS/claude",
    "~/.bun/bin/claude",
    "~/.volta/bin/claude",
    "~/.npm-global/bin/claude",
    "~/.nvm/versions/node/*/bin/claude",
    "~/.nix-profile/bin/claude",
    "/opt/homebrew/bin/claude",
    "/usr/local/bin/claude",
    "/run/current-system/sw/bin/claude",
    "/nix/var/nix/profiles/default/bin/claude",
};

// The result points into the bytes of s, so their owner has to outlive it.
std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// An existing regular file with an execute bit, whose folder lists it under exactly that name.
bool runnable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
    return false;
  // On a file system that ignores case, stat also succeeds for a file stored as Claude; reading
  // the folder shows the stored spelling. A folder that cannot be listed counts as a miss.
  fs::path p(path);
  const std::string name = p.filename().string();
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool listed = false;
  while (auto* e = ::readdir(d))
    if (name == e->d_name) {
      listed = true;
      break;
    }
  ::closedir(d);
  return listed;
}

// Whether `text` nests arrays and objects deeper than anything the stream has reason to: such a
// line is skipped, since writing a value back out goes as deep as the value does.
bool tooDeep(std::string_view text) {
  // Counted over the raw bytes, before any parsing. 256 open levels pass and the 257th gives true;
  // brackets inside strings are not counted.
  constexpr int kDeepest = 256;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The byte after a backslash is passed over, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kDeepest) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): the two bytes C3 A9 count
// once. The text is not checked for validity.
int64_t codePoints(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// `s` without an incomplete UTF-8 sequence at its end.
std::string_view wholeCodePoints(std::string_view s) {
  // Steps back over the continuation bytes to the lead byte and compares the length it promises
  // with what is there. For E2 82 the lead E2 needs 3 bytes and has 2, so both are cut; for 61 C3
  // the 61 stays.
  std::size_t i = s.size();
  int back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i, ++back;
  if (i == 0) return s;
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  std::size_t need = lead < 0x80         ? 1
                     : (lead >> 5) == 6  ? 2
                     : (lead >> 4) == 14 ? 3
                     : (lead >> 3) == 30 ? 4
                                         : 1;
  if (s.size() - (i - 1) < need) return s.substr(0, i - 1);
  return s;
}

// A string field taken from JSON that may still be arriving. An empty Value stands for a missing
// field as well as an empty one.
struct Glimpse {
  std::string Value;
  bool Whole = false;  // its closing quote has arrived
};

// Finds the quoted key, a colon and an opening quote by hand, because the parser refuses
// unfinished JSON. For the field path, the text {"path":"a/b gives a/b with Whole false.
Glimpse glimpse(std::string_view field, std::string_view partial) {
  const std::string key = "\"" + std::string(field) + "\"";
  std::size_t at = partial.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  auto skip = [&] {
    while (at < partial.size() && (partial[at] == ' ' || partial[at] == '\t' ||
                                   partial[at] == '\n' || partial[at] == '\r'))
      ++at;
  };
  skip();
  if (at >= partial.size() || partial[at] != ':') return {};
  ++at;
  skip();
  if (at >= partial.size() || partial[at] != '"') return {};
  ++at;
  std::size_t end = at;
  bool whole = false;
  while (end < partial.size()) {
    if (partial[end] == '\\') {
      // A backslash as the last byte takes end one past the text, which is why the cut below uses
      // the smaller of end and the size.
      end += 2;
      continue;
    }
    if (partial[end] == '"') {
      whole = true;
      break;
    }
    ++end;
  }
  std::string_view raw = wholeCodePoints(partial.substr(at, std::min(end, partial.size()) - at));
  // A piece may end inside an escape ("\u00" of "\u00e9"); at most a few bytes are dropped.
  for (int dropped = 0; dropped <= 12 && !raw.empty(); ++dropped, raw.remove_suffix(1)) {
    auto decoded = json::parse("\"" + std::string(raw) + "\"", nullptr, false);
    if (!decoded.is_discarded() && decoded.is_string())
      return {decoded.get<std::string>(), whole && dropped == 0};
  }
  return {};
}

// A list shown by its first element: a, b, c becomes "a and 2 more". With `inside` set and an
// object first, the name is that field of the object. If the first element yields no name the
// result is empty, whatever follows it.
std::string named(const json& list, const std::string& inside) {
  if (list.empty()) return "";
  const json& first = list.front();
  std::string it;
  if (first.is_object() && !inside.empty()) {
    auto f = first.find(inside);
    if (f != first.end() && f->is_string()) it = f->get<std::string>();
  } else if (first.is_string()) {
    it = first.get<std::string>();
  }
  if (it.empty()) return "";
  if (list.size() == 1) return it;
  return fmt::format("{} and {} more", it, list.size() - 1);
}

// Zero stands for a missing field, a value that is not a number, and an input that is not an
// object. A fraction loses its decimals.
int64_t number(const json& input, const char* field) {
  if (!input.is_object()) return 0;
  auto f = input.find(field);
  if (f == input.end() || !f->is_number()) return 0;
  return f->get<int64_t>();
}

std::string systemReason(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return "ended oddly";
}

// The private folder the configuration is written in.
base::Result<std::string> privateFolder(const std::string& under) {
  // The folder asked for comes first, then a non-empty XDG_RUNTIME_DIR, then the system's
  // temporary folder.
  std::string base = under;
  if (base.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    base = runtime && *runtime ? runtime : fs::temp_directory_path().string();
  }
  // mkdtemp overwrites the six X in place and creates the folder for its owner alone, so this
  // string has to be writable and then holds the name to return.
  std::string tmpl = (fs::path(base) / "tarvo-agent-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    return base::Fail(base::SystemError("make a folder in " + base, errno));
  return tmpl;
}

// The file carries the bearer token, hence mode 0600. O_EXCL makes the call fail if anything
// already stands at the path, and the result of closing is returned so that a late write error is
// not lost.
base::Status writePrivate(const std::string& path, std::string_view bytes) {
  base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return base::Fail(base::SystemError("write " + path, errno));
  if (auto w = base::WriteAll(fd.Get(), bytes, "write " + path); !w) return w;
  return fd.Close("write " + path);
}

}  // namespace

// --- what the program is given ---------------------------------------------------------------

std::string Installed(const std::string& path, const std::string& home) {
  // Searches PATH, then kPlaces, and falls back to the bare name, which leaves the search to
  // posix_spawnp; a failure then shows up when the child is started.
  std::string_view rest = path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Empty entries, which a shell reads as the current folder, are passed over: ":/usr/bin:"
    // looks in /usr/bin alone.
    if (dir.empty()) continue;
    std::string candidate = (fs::path(std::string(dir)) / "claude").string();
    if (runnable(candidate)) return candidate;
  }
  for (std::string_view place : kPlaces) {
    std::string p(place);
    if (p.starts_with("~/")) {
      if (home.empty()) continue;
      // The ~/ is cut whole, slash included: joining a path that begins with a slash would replace
      // the home folder instead of extending it.
      p = (fs::path(home) / p.substr(2)).string();
    }
    if (p.find('*') == std::string::npos) {
      if (runnable(p)) return p;
      continue;
    }
    // Matches come sorted by name, and the first runnable one wins. The list is freed on each way
    // out, including when glob found nothing.
    glob_t g{};
    if (::glob(p.c_str(), 0, nullptr, &g) == 0) {
      for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        std::string found = g.gl_pathv[i];
        if (runnable(found)) {
          ::globfree(&g);
          return found;
        }
      }
    }
    ::globfree(&g);
  }
  return "claude";
}

// Entries keep their order, and one without an equals sign is passed on as it stands.
std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> kept;
  kept.reserve(env.size());
  for (const auto& e : env) {
    auto eq = e.find('=');
    bool drop = false;
    if (eq != std::string::npos) {
      std::string_view name(e.data(), eq);
      drop = std::ranges::find(kInherited, name) != std::end(kInherited);
    }
    if (!drop) kept.push_back(e);
  }
  return kept;
}

// Goes to the agent as an addition to its system prompt. Without a focus the paragraph about "this
// note" is left out.
std::string Manners(const std::string& focus) {
  std::string m =
      "You are answering inside the application the person keeps these notes in, "
      "beside the note they are looking at.\n\n"
      "Call a note by its title. Never show a path, a file name or an extension: "
      "they are how the tools address a note and mean nothing to the person.\n"
      "Keep it short. They are reading in a narrow panel, not a terminal.\n";
  if (!focus.empty())
    m += fmt::format(
        "\nThe note in front of them is at {}. A task that says \"this note\" means that one.\n",
        focus);
  return m;
}

// The server's name here, tarvo, has to match the one unreachable() looks for in the child's first
// message; if they differed, each run would be reported as started without the vault.
std::string Servers(const Endpoint& tools) {
  nlohmann::ordered_json server;
  server["type"] = "http";
  server["url"] = tools.URL;
  server["headers"] = {{"Authorization", "Bearer " + tools.Token}};
  nlohmann::ordered_json all;
  all["mcpServers"]["tarvo"] = server;
  // With the replace handler, bytes that are not valid UTF-8 become a substitute character; by
  // default dump would throw.
  return all.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A value still arriving and a finished one look alike here; code that must tell them apart uses
// glimpse and its Whole.
std::string Glimpsed(std::string_view field, std::string_view partial) {
  return glimpse(field, partial).Value;
}

// --- one run ---------------------------------------------------------------------------------

struct Agent::run {
  // The reader uses the agent for its settings, carry() and, as its last use, finished().
  Agent* owner;
  core::port::Task task;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::string program;
  std::string privateDir;
  // Also the number of the child's process group, since Take spawns it as a group leader; kill
  // with -pid therefore reaches the child's own children too.
  pid_t pid = -1;
  base::Fd out, err, pidfd;
  base::Queue<Step> steps{kRoom};
  base::Event read;  // the reading has finished
  // Held, Finish and Close may each end the same run, from different threads; the cancel runs
  // once.
  std::once_flag once;
  std::jthread reader;

  // What the reader keeps between lines.
  std::string failure;  // recorded while reading
  // Set once a text or a call has come in pieces. The complete messages that follow repeat the
  // same content, and whole() then ignores them.
  bool streamed = false;
  std::string callID, callName, input;
  // The input's length when the last step about this call was sent.
  std::size_t sentAt = 0;
  std::size_t lastPiece = 0;  // the length of the input's last piece
  // How far the showing of the current call's edit has come; cleared when a call begins and when
  // it ends.
  struct {
    bool becoming = false;  // the new text's field has begun
    bool placed = false;
    bool unplaced = false;  // the old text was looked for and does not stand there once
    std::string path;
    int64_t from = 0, to = 0;
    std::optional<std::chrono::steady_clock::time_point> told;
  } draft;
  std::string errors;  // the tail of the child's standard error

  ~run() {
    // Members declared after reader are destroyed before it, so the join in jthread's own
    // destructor would come too late for the strings the thread still uses.
    if (reader.joinable()) reader.join();
  }

  // Ends the run; its reader kills the group.
  void end() {
    std::call_once(once, [this] { cancel(); });
  }
  base::Status stop() {
    end();
    // Waiting on an event rather than joining lets several threads stop the same run at once.
    read.Wait();
    return base::Ok();
  }

  void send(Step s) {
    // After cancellation nothing more is queued. Push is given the context too, so a reader
    // waiting on a full queue does not outlast a cancel.
    if (ctx.Done()) return;
    (void)steps.Push(ctx, std::move(s));
  }

  // Null for a tool the vocabulary does not hold; callStep then reports the call as Outside under
  // its raw name.
  const Words* words(const std::string& tool) const {
    auto w = owner->s_.Vocabulary.find(tool);
    return w == owner->s_.Vocabulary.end() ? nullptr : &w->second;
  }

  // Describes a call from its input so far, which may be unfinished JSON. Once it parses, the
  // fields are read exactly; until then their values are glimpsed from the raw text.
  Step callStep(const std::string& id, const std::string& tool, const std::string& in) const {
    Step s;
    s.Call = id;
    const Words* w = words(tool);
    if (!w) {
      s.Is = Kind::Outside;
      s.Tool = tool;
      return s;
    }
    s.Is = w->Is;
    s.Tool = w->Title;
    if (w->About.empty()) return s;
    // Counts the raw JSON, keys and quotes included, so it grows with every piece, even before the
    // field of interest has begun.
    s.Written = codePoints(in);
    json parsed = json::parse(in, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      auto f = parsed.find(w->About);
      if (f != parsed.end()) {
        if (f->is_string())
          s.About = f->get<std::string>();
        else if (f->is_array())
          s.About = named(*f, w->Inside);
      }
    } else {
      // For a list of objects the inner field is tried first, since the list itself is no string
      // that could be glimpsed.
      if (!w->Inside.empty()) s.About = Glimpsed(w->Inside, in);
      if (s.About.empty()) s.About = Glimpsed(w->About, in);
    }
    if (w->About == "path") {
      s.At.Path = s.About;
      // Start and length wait until the input parses: of a number still arriving, 12 could be the
      // beginning of 120.
      if (!parsed.is_discarded()) {
        s.At.Start = number(parsed, "start");
        s.At.Length = number(parsed, "length");
      }
    }
    return s;
  }

  // Shows an edit while its text is still being written. It waits for the new text's field to
  // begin, then places the old text once, then tells the text so far at intervals. If the old text
  // cannot be placed, nothing is told for the rest of this call.
  void draw() {
    const Words* w = words(callName);
    const Drafting& d = owner->s_.Drafts;
    if (!w || w->Becomes.empty() || !d.Tell || !d.Where || draft.unplaced) return;
    if (!draft.becoming) {
      // Only the piece just added and the key's length before it can complete the key.
      const std::string key = "\"" + w->Becomes + "\"";
      // With 1,000 bytes of input, a last piece of 10 and a key of 10 with its quotes, the search
      // starts at 980. Searching from the beginning on each piece would cost the square of the
      // length.
      const std::size_t from =
          input.size() > lastPiece + key.size() ? input.size() - lastPiece - key.size() : 0;
      if (input.find(key, from) == std::string::npos) return;
      draft.becoming = true;
    }
    if (!draft.placed) {
      Glimpse path = glimpse(w->About, input);
      Glimpse stood = glimpse(w->Stood, input);
      // The old text is looked for once it has arrived whole, never a part of it.
      if (!path.Whole || path.Value.empty() || stood.Value.empty() || !stood.Whole) return;
      // Both have arrived whole: the answer will not change while this call lasts.
      auto found = d.Where(ctx, path.Value, stood.Value);
      if (!found.Ok) {
        draft.unplaced = true;
        return;
      }
      draft.placed = true;
      draft.path = std::move(path.Value);
      draft.from = found.From;
      draft.to = found.To;
    }
    auto now = d.Now ? d.Now() : std::chrono::steady_clock::now();
    // Skipping a piece drops no text from later tellings, since each carries all of the new text
    // so far.
    if (draft.told && now - *draft.told < kDrawEvery) return;
    draft.told = now;
    d.Tell(ctx, core::domain::Editing{.Change = callID,
                                      .Path = draft.path,
                                      .From = draft.from,
                                      .To = draft.to,
                                      .Text = Glimpsed(w->Becomes, input),
                                      .Done = false});
  }

  // Takes one event of the partial stream. A call's block opens with its id and name, its input
  // follows as fragments of JSON text, and its end sends a last step and clears the state.
  void piece(const json& e) {
    const std::string type = e.value("type", "");
    if (type == "content_block_start") {
      auto b = e.find("content_block");
      if (b == e.end() || !b->is_object() || b->value("type", "") != "tool_use") return;
      streamed = true;
      callID = b->value("id", "");
      callName = b->value("name", "");
      input.clear();
      sentAt = 0;
      draft = {};
      // Sent with empty input, so the call is seen as soon as its tool is known.
      send(callStep(callID, callName, input));
    } else if (type == "content_block_delta") {
      auto d = e.find("delta");
      if (d == e.end() || !d->is_object()) return;
      const std::string kind = d->value("type", "");
      if (kind == "text_delta") {
        std::string text = d->value("text", "");
        if (text.empty()) return;
        streamed = true;
        send(Step{.Is = Kind::Saying, .Text = std::move(text)});
      } else if (kind == "input_json_delta") {
        const std::string more = d->value("partial_json", "");
        input += more;
        lastPiece = more.size();
        // Every 200 bytes, and for a long input every eighth more: what a step costs grows with
        // the input, and the steps of one call then cost a few times its length in all.
        if (input.size() >= sentAt + std::max(kStepEvery, sentAt / 8)) {
          sentAt = input.size();
          send(callStep(callID, callName, input));
        }
        draw();
      }
    } else if (type == "content_block_stop") {
      // Text blocks end with the same event; with no call open there is nothing to send.
      if (callID.empty() && callName.empty()) return;
      send(callStep(callID, callName, input));
      callID.clear();
      callName.clear();
      input.clear();
      draft = {};
    }
  }

  // The fallback when nothing came in pieces: complete messages become the same kinds of step.
  void whole(const json& message) {
    if (streamed || !message.is_object()) return;
    auto content = message.find("content");
    if (content == message.end() || !content->is_array()) return;
    for (const auto& b : *content) {
      if (!b.is_object()) continue;
      const std::string type = b.value("type", "");
      if (type == "text") {
        std::string text = b.value("text", "");
        if (!text.empty()) send(Step{.Is = Kind::Saying, .Text = std::move(text)});
      } else if (type == "tool_use") {
        // The input is already parsed here but callStep takes text, so it is written back out.
        std::string in = b.contains("input")
                             ? b["input"].dump(-1, ' ', false, json::error_handler_t::replace)
                             : "";
        send(callStep(b.value("id", ""), b.value("name", ""), in));
      }
    }
  }

  // Reads the child's opening message; an empty result means no trouble. An error naming tarvo
  // comes first, then its status, where failed alone counts. A list without tarvo is a failure,
  // while a missing list is not.
  std::string unreachable(const json& e) const {
    if (auto errs = e.find("mcp_server_errors"); errs != e.end() && errs->is_array())
      for (const auto& x : *errs)
        if (x.is_object() && x.value("name", "") == "tarvo")
          return "the agent was not given this vault: " + x.value("message", "");
    auto servers = e.find("mcp_servers");
    if (servers == e.end() || !servers->is_array()) return "";
    for (const auto& x : *servers)
      if (x.is_object() && x.value("name", "") == "tarvo")
        return x.value("status", "") == "failed" ? "the agent could not reach this vault" : "";
    return "the agent was started without this vault";
  }

  void line(std::string_view text) {
    text = trimmed(text);
    if (text.empty() || tooDeep(text)) return;
    json e = json::parse(text, nullptr, false);
    if (e.is_discarded() || !e.is_object()) return;
    const std::string type = e.value("type", "");
    if (type == "user") {
      auto m = e.find("message");
      if (m == e.end() || !m->is_object()) return;
      auto content = m->find("content");
      if (content == m->end() || !content->is_array()) return;
      for (const auto& b : *content)
        if (b.is_object() && b.value("type", "") == "tool_result") {
          // One step per message, however many results it holds.
          send(Step{.Is = Kind::Answered});
          return;
        }
    } else if (type == "result") {
      // The first failure recorded stays; for instance, an unreachable vault is not replaced by
      // the error that ends the run.
      if (e.value("is_error", false) && failure.empty()) {
        // The temporary from value() lives to the end of this statement, long enough for the
        // trimmed view to be copied into r.
        std::string r(trimmed(e.value("result", "")));
        if (r.empty()) r = e.value("subtype", "");
        if (r.empty()) r = "the agent stopped without finishing";
        failure = std::move(r);
      }
    } else if (type == "system") {
      const std::string sub = e.value("subtype", "");
      if (sub == "init") {
        // Kept at the start rather than the end, so a conversation can be resumed even if this run
        // is cut short.
        std::string session = e.value("session_id", "");
        if (!session.empty() && !task.Conversation.empty())
          owner->carry(task.Conversation, session);
        if (failure.empty()) failure = unreachable(e);
      } else if (sub == "status" && e.value("status", "") == "requesting") {
        send(Step{.Is = Kind::Thinking});
      }
    } else if (type == "stream_event") {
      if (auto inner = e.find("event"); inner != e.end() && inner->is_object()) piece(*inner);
    } else if (type == "assistant") {
      if (auto m = e.find("message"); m != e.end()) whole(*m);
    }
  }

  // Reads the child's output to its end, ends its group and reaps it, and sends the last step.
  void readAll() {
    // Makes cancellation from another thread end the poll below, which may otherwise have no
    // timeout.
    base::WakeFd woken;
    woken.WakeWhenDone(ctx);
    using clock = std::chrono::steady_clock;
    std::string pending;    // the line being read
    bool skipping = false;  // the line is too long and is being skipped
    bool exited = false, termed = false, killed = false;
    std::optional<clock::time_point> killAt, giveUpAt;
    char buf[65536];

    // WNOWAIT leaves the child unreaped, so its number stays reserved for the kill after the loop.
    // With WNOHANG, waitid also returns 0 when nothing has ended, hence the check of si_pid.
    auto exitedNow = [&] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    };
    while (!(exited && !out.Valid() && !err.Valid())) {
      auto now = clock::now();
      // Cancellation asks first: SIGTERM to the group, then SIGKILL once the grace is over.
      if (ctx.Done() && !termed) {
        ::kill(-pid, SIGTERM);
        termed = true;
        killAt = now + owner->s_.Grace;
      }
      if (killAt && now >= *killAt && !killed) {
        ::kill(-pid, SIGKILL);
        killed = true;
        giveUpAt = now + kOutputAfterEnd;
      }
      // The child ended by itself, but another process may still hold its pipes.
      if (exited && !giveUpAt) giveUpAt = now + kOutputAfterEnd;
      if (giveUpAt && now >= *giveUpAt) break;

      // -1 waits without limit; until() lowers it to the nearest deadline. Rounding up matters:
      // rounded down, the last fraction of a millisecond would be spent in polls that return at
      // once.
      int timeout = -1;
      auto until = [&](std::optional<clock::time_point> t) {
        if (!t) return;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*t - now).count();
        int m = static_cast<int>(std::max<int64_t>(0, ms));
        timeout = timeout < 0 ? m : std::min(timeout, m);
      };
      if (!killed) until(killAt);
      until(giveUpAt);
      if (!pidfd.Valid() && !exited) timeout = timeout < 0 ? 50 : std::min(timeout, 50);

      // poll ignores negative descriptors. An ended child and a fired wake stay readable, so they
      // are left out once noted; otherwise each poll would return at once.
      pollfd fds[4] = {{out.Get(), POLLIN, 0},
                       {err.Get(), POLLIN, 0},
                       {exited ? -1 : pidfd.Get(), POLLIN, 0},
                       {termed ? -1 : woken.Get(), POLLIN, 0}};
      int n = ::poll(fds, 4, timeout);
      if (n < 0 && errno != EINTR) break;
      if (!exited && ((fds[2].revents & POLLIN) || (!pidfd.Valid() && exitedNow()))) exited = true;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = ::read(out.Get(), buf, sizeof buf);
        // Zero is the end of the stream; an interrupted or empty read is neither end nor data and
        // is tried again.
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) {
          out.Reset();
        } else if (got > 0) {
          std::string_view chunk(buf, static_cast<std::size_t>(got));
          while (!chunk.empty()) {
            auto nl = chunk.find('\n');
            if (skipping) {
              if (nl == std::string_view::npos) break;
              skipping = false;
              chunk.remove_prefix(nl + 1);
              continue;
            }
            if (nl == std::string_view::npos) {
              pending.append(chunk);
              // Past 32 MiB the line's start is thrown away and the rest skipped up to the next
              // newline, where reading resumes normally.
              if (pending.size() > kLongestLine) {
                pending.clear();
                pending.shrink_to_fit();
                skipping = true;
              }
              break;
            }
            pending.append(chunk.substr(0, nl));
            chunk.remove_prefix(nl + 1);
            // After cancellation the output is still drained, so the child cannot block on a full
            // pipe while it shuts down, but it is no longer parsed.
            if (!ctx.Done()) line(pending);
            pending.clear();
            if (pending.capacity() > (1 << 20)) pending.shrink_to_fit();
          }
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = ::read(err.Get(), buf, sizeof buf);
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) {
          err.Reset();
        } else if (got > 0) {
          errors.append(buf, static_cast<std::size_t>(got));
          // Cut to the last 16 KiB only past 32 KiB, so the bytes are not moved on every read.
          if (errors.size() > 2 * kErrorTail) errors.erase(0, errors.size() - kErrorTail);
        }
      }
    }
    // The last line may have come without a newline.
    if (!pending.empty() && !skipping && !ctx.Done()) line(pending);
    // Nothing of the run outlives it: the rest of the group goes before the child is reaped, so
    // its number cannot have been given to another.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.Reset();
    err.Reset();
    // The folder holds the token and is removed after the child is reaped; a failure to remove it
    // is ignored.
    std::error_code ec;
    fs::remove_all(privateDir, ec);

    // A cancelled run gets no last step. Otherwise the reason is the failure recorded while
    // reading, or for a bad exit the last line of standard error, or else the exit status. A clean
    // exit with a recorded failure still counts as failed.
    if (!ctx.Done()) {
      const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      std::string why = failure;
      std::string said(trimmed(errors));
      if (why.empty() && !ok) {
        auto last = said.rfind('\n');
        why = std::string(trimmed(last == std::string::npos ? said : said.substr(last + 1)));
        if (why.empty()) why = systemReason(status);
      }
      send(Step{.Is = Kind::Stopped, .Failed = why});
      if (!ok && owner->s_.Trouble)
        owner->s_.Trouble(
            base::Error::New(fmt::format("{}: {}: {}", program, systemReason(status), said)));
    }
    // The order matters: the run leaves taken_ before the event fires, so once stop() returns the
    // conversation is free for another Take.
    steps.Close();
    owner->finished(this);
    read.Fire();
  }
};

namespace {

// What the caller holds: stopping it when it goes, and only then letting the reader go.
class Held final : public core::port::Work {
 public:
  explicit Held(std::shared_ptr<Agent::run> r) : r_(std::move(r)) {}
  ~Held() override {
    (void)r_->stop();
    // finished() drops the agent's reference on the reader's own thread. Holding r_ until after
    // the join keeps that from being the last one, as a thread cannot join itself.
    if (r_->reader.joinable()) r_->reader.join();
  }
  std::optional<Step> Next(const base::Context& ctx) override { return r_->steps.Pop(ctx); }
  base::Status Stop() override { return r_->stop(); }

 private:
  std::shared_ptr<Agent::run> r_;
};

}  // namespace

// --- the agent -------------------------------------------------------------------------------

Agent::Agent(Settings s) : s_(std::move(s)) {}

Agent::~Agent() {
  (void)Close();
}

// Builds the whole command line. Each element reaches the child as one argument without a shell,
// so the question needs no quoting. The stream-json and partial-messages options produce the
// events that line() and piece() read.
std::vector<std::string> Agent::Arguments(const core::port::Task& task,
                                          const std::string& config) const {
  std::vector<std::string> a;
  if (s_.Command.empty()) {
    const char* path = std::getenv("PATH");
    const char* home = std::getenv("HOME");
    a.push_back(Installed(path ? path : "", home ? home : ""));
  } else {
    // A configured command replaces the search and may bring leading arguments of its own; Take
    // relies on its first element being the program.
    a = s_.Command;
  }
  const int turns = s_.Turns > 0 ? s_.Turns : 30;
  for (std::string x :
       {std::string("-p"), task.Asked, std::string("--output-format"), std::string("stream-json"),
        std::string("--verbose"), std::string("--include-partial-messages"),
        std::string("--strict-mcp-config"), std::string("--mcp-config"), config,
        std::string("--tools"), std::string("WebSearch,WebFetch"), std::string("--permission-mode"),
        std::string("dontAsk"), std::string("--max-turns"), std::to_string(turns),
        std::string("--append-system-prompt"), Manners(task.Focus),
        std::string("--setting-sources"), std::string(s_.ReadsHooksAndSkills ? "user" : "")})
    a.push_back(std::move(x));
  if (!s_.Model.empty()) {
    a.push_back("--model");
    a.push_back(s_.Model);
  }
  if (!s_.Allowed.empty()) {
    std::string joined;
    for (const auto& p : s_.Allowed) joined += (joined.empty() ? "" : ",") + p;
    a.push_back("--allowedTools");
    a.push_back(joined);
  }
  if (std::string kept = Carrying(task.Conversation); !kept.empty()) {
    a.push_back("--resume");
    a.push_back(kept);
  }
  return a;
}

// Locked because readers of other runs write the map through carry(). Empty means the conversation
// starts afresh.
std::string Agent::Carrying(std::string_view conversation) const {
  if (conversation.empty()) return "";
  std::lock_guard lock(carriedMu_);
  auto it = carried_.find(conversation);
  return it == carried_.end() ? "" : it->second;
}

void Agent::carry(const std::string& conversation, const std::string& session) {
  std::lock_guard lock(carriedMu_);
  carried_[conversation] = session;
}

// A run that Close has already swapped out is not found here, and nothing needs doing.
void Agent::finished(run* r) {
  std::lock_guard lock(takenMu_);
  for (auto it = taken_.begin(); it != taken_.end(); ++it)
    if (it->get() == r) {
      taken_.erase(it);
      return;
    }
}

base::Result<std::unique_ptr<core::port::Work>> Agent::Take(const base::Context& ctx,
                                                            const core::port::Task& task) {
  if (s_.Tools.URL.empty() || s_.Tools.Token.empty()) return base::Fail(ErrNoTools);
  auto r = std::make_shared<run>();
  r->owner = this;
  r->task = task;
  // The run's context is a child of the caller's, so cancelling the caller's ends the run as well.
  std::tie(r->ctx, r->cancel) = base::WithCancel(ctx);

  {
    // The checks and the insertion share one lock. Apart, two calls for the same conversation
    // could both pass, or a run could slip in after Close had emptied the set.
    std::lock_guard lock(takenMu_);
    if (shut_) {
      r->cancel();
      return base::Fail(ErrClosing);
    }
    if (!task.Conversation.empty())
      for (const auto& other : taken_)
        if (other->task.Conversation == task.Conversation) {
          r->cancel();
          return base::Fail(ErrAnswering);
        }
    taken_.insert(r);
  }
  // Failures from here on go through this: with no reader yet, nothing else would free the
  // conversation or remove the folder with the token.
  auto fail = [&](base::Error e) -> base::Result<std::unique_ptr<core::port::Work>> {
    finished(r.get());
    r->cancel();
    if (!r->privateDir.empty()) {
      std::error_code ec;
      fs::remove_all(r->privateDir, ec);
    }
    return base::Fail(std::move(e));
  };

  auto dir = privateFolder(s_.Private);
  if (!dir) return fail(base::Wrap(dir.error(), "start the agent"));
  r->privateDir = *dir;
  const std::string config = (fs::path(*dir) / "tools.json").string();
  if (auto w = writePrivate(config, Servers(s_.Tools)); !w)
    return fail(base::Wrap(w.error(), "start the agent"));

  const std::vector<std::string> args = Arguments(task, config);
  r->program = args.front();
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  env = Environment(env);

  // O_CLOEXEC keeps the pipes out of children that other threads start meanwhile. The copies made
  // onto 1 and 2 lose that flag and stay open in this child.
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0)
    return fail(base::Wrap(base::SystemError("pipe", errno), "start " + r->program));
  base::Fd outR(outPipe[0]), outW(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0)
    return fail(base::Wrap(base::SystemError("pipe", errno), "start " + r->program));
  base::Fd errR(errPipe[0]), errW(errPipe[1]);

  // These point into args and env, which must stay unchanged until the spawn returns.
  std::vector<char*> argv, envp;
  for (const auto& x : args) argv.push_back(const_cast<char*>(x.c_str()));
  argv.push_back(nullptr);
  for (const auto& x : env) envp.push_back(const_cast<char*>(x.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outW.Get(), 1);
  posix_spawn_file_actions_adddup2(&fa, errW.Get(), 2);
  posix_spawn_file_actions_addchdir_np(&fa, s_.Root.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The signal mask and ignored signals survive exec, so the child gets an empty mask and default
  // actions; with SIGTERM blocked, the polite stop would do nothing. SIGKILL and SIGSTOP cannot be
  // changed and are left out.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) return fail(base::SystemError("start " + r->program, spawned));
  r->pid = pid;
  // The parent's copies of the writing ends have to go, or the reader would never see the end of
  // either pipe.
  outW.Reset();
  errW.Reset();
  r->out = std::move(outR);
  r->err = std::move(errR);
  // Where the system call fails, the descriptor stays invalid and the reader checks for the exit
  // every 50 ms instead.
  r->pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Started last, as the reader uses the pid and descriptors without a lock. It gets a plain
  // pointer: a shared one would have the run keep itself alive through its own thread.
  r->reader = std::jthread([r = r.get()] { r->readAll(); });
  return std::unique_ptr<core::port::Work>(std::make_unique<Held>(std::move(r)));
}

base::Status Agent::Finish(const base::Context&, std::string_view conversation) {
  if (conversation.empty()) return base::Ok();
  // Collected under the lock but waited for without it, because a reader needs takenMu_ in
  // finished() before its event fires.
  std::vector<std::shared_ptr<run>> of;
  {
    std::lock_guard lock(takenMu_);
    for (const auto& r : taken_)
      if (r->task.Conversation == conversation) of.push_back(r);
  }
  // Every run is ended before any is waited for: their children's grace runs side by side.
  for (auto& r : of) r->end();
  base::Status first = base::Ok();
  for (auto& r : of)
    if (auto st = r->stop(); !st && first) first = st;
  // Forgotten only after the runs have ended, since one still reading could store its session
  // again.
  std::lock_guard lock(carriedMu_);
  if (auto it = carried_.find(conversation); it != carried_.end()) carried_.erase(it);
  return first;
}

// Setting shut_ in the same lock as the swap means no run is added afterwards. A second call finds
// the set empty and returns at once.
base::Status Agent::Close() {
  std::set<std::shared_ptr<run>> all;
  {
    std::lock_guard lock(takenMu_);
    shut_ = true;
    all.swap(taken_);
  }
  for (const auto& r : all) r->end();
  base::Status first = base::Ok();
  for (const auto& r : all)
    if (auto st = r->stop(); !st && first) first = st;
  return first;
}

}  // namespace tarvo::adapter::agent
