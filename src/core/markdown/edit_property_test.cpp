// Random sequences of changes applied to real notes (the corpora that scripts/fetch-corpora
// copies into build/corpora/markdown) and to small hand-made ones; every change is checked by
// edit_check: bytes outside the changed run stay, refusals change nothing, and Parse reads the
// intended change back.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "core/markdown/document.hpp"
#include "core/markdown/edit_check.hpp"
#include "core/markdown/parse.hpp"

namespace tarvo::core::markdown {
namespace {

namespace fs = std::filesystem;

// Wraps mt19937 so that a seed fixes the whole run of picks. The mapping done by
// uniform_int_distribution is left to the standard library, so the same seed may pick differently
// on another platform.
class Random : public check::Chooser {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}
  uint32_t Pick(uint32_t n) override {
    // The distribution includes both ends, hence n - 1: n = 3 gives 0, 1 or 2. For n = 0 the
    // unsigned subtraction would wrap to the largest uint32_t, so the precondition n > 0 matters
    // here.
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen_);
  }

 private:
  std::mt19937 gen_;
};

struct Sample {
  std::string path;
  std::string raw;
};

// Returns an empty list when the corpus directory is absent, which the tests turn into a skip. An
// error while walking ends the walk and keeps what was gathered so far. Files come in the order
// the file system gives them, which is not specified.
std::vector<Sample> Corpus() {
  std::vector<Sample> out;
  fs::path root = fs::path(TARVO_CORPORA) / "markdown";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto ext = it->path().extension();
    if (ext != ".md" && ext != ".mdwn") continue;
    auto raw = base::ReadFile(it->path());
    if (raw) out.push_back({fs::relative(it->path(), root).string(), std::move(*raw)});
  }
  return out;
}

const std::vector<Sample>& HandMade() {
  // Built once and handed out by reference. binary.md passes its length, 17, because the literal
  // starts with a zero byte, at which a plain C string would end.
  static const std::vector<Sample> notes = {
      {"plain.md", "# Plans\n\nSome [[Goals]] and [[Other#Part|shown]].\n"},
      {"empty.md", ""},
      {"front.md",
       "---\n# a comment\ntitle: Plans   # trailing\nid: 01ARZ3NDEKTSV4RRFFQ69G5FAV\n\nlinks:\n  - "
       "to: Goals\n    role: parent\n  # between\n  - to: '[[Other#x|y]]'\n    role: child\n    "
       "type: part\n  - to: \"Third\"\n    role: jump\n    weight: 2\n  - just text\n# after "
       "links\ntags:\n  - a\n  - b\n---\n# Heading\n\n[[Goals]] ```inline``` "
       "[[Fourth]]\n```\n[[Fenced]]\n```\n"},
      {"crlf.md",
       "\xEF\xBB\xBF---\r\ntitle: 'Quoted ''one'''\r\nlinks:\r\n- to: Goals\r\n  role: "
       "ref\r\n---\r\n"
       "# Über\r\n[[Goals]] [[Ünï]]\r\n"},
      {"unicode.md",
       "---\nname: 日本語 ✓\ntitle: Café\nlinks:\n  -\n    to: Ünï\n    role: attachment\n---\n"
       "text with “quotes” — and [[Ünï]]\n"},
      {"unterminated.md", "---\ntitle: never closed\n[[Goals]]\n# H\n"},
      {"flow.md", "---\ntags: [a, b]\ntitle: T\n---\n# T\n[[Goals]]\n"},
      {"emptyfront.md", "---\n---\n"},
      {"nullinks.md", "---\nlinks:\ntitle: x\n---\nbody [[Goals]]\n"},
      {"block.md",
       "---\ndescription: |\n  line one\n  # not a comment\n\nlinks:\n  - to: Goals\n    role: "
       "ref\n"
       "---\nbody\n"},
      {"indented.md", "---\n  title: T\n  links:\n    - to: Goals\n      role: parent\n---\n"},
      {"endmarker.md", "---\ntitle: T\n...\n---\nx\n"},
      {"lonecr.md", "---\ntitle: T\n---\nline\rother [[Goals]]\r# H\n"},
      {"yamlish.md",
       "---\n? title\n: Explicit\nanchor: &a Goals\nlinks:\n  - to: *a\n    role: parent\n  - "
       "!!map\n    to: Tagged\n    role: child\n  - to: \"multi\n      line\"\n    role: ref\n  - "
       "# comment after the dash\n    to: Goals\n    role: jump\n  - to: |\n      Block\n    "
       "role: ref\n---\nbody [[Goals]]\n"},
      {"directive.md",
       "---\n%YAML 1.1\n--- # start\ntitle: T\nlinks:\n- to: Goals\n  role: ref\n---\n# H\n"},
      {"merge.md",
       "---\nbase: &b\n  role: parent\nlinks:\n  - <<: *b\n    to: Goals\n  - to: Goals\n    "
       "role: child\n  # end\n---\n"},
      {"quotedkey.md",
       "---\n\"title\": 'Old'\n'links':\n  - 'to': Goals\n    \"role\": ref\n---\n"},
      {"binary.md", std::string("\x00\x01[[Goals]]\xff\n# \xfe\n", 17)},
  };
  return notes;
}

struct Tally {
  int applied = 0;
  int disturbed = 0;
};

// Opens the note once and starts each sequence from a fresh copy of it. One generator runs through
// all the sequences, so they differ from each other, and repeating sequence 2 means running
// sequences 0 and 1 first with the same seed.
void RunSequences(const Sample& s, uint32_t seed, int sequences, int length, Tally& tally,
                  bool must_open) {
  Random rnd(seed);
  auto opened = Document::Open(s.raw);
  if (!opened) {
    // A note that Open refuses ends the run quietly, unless the caller said it must open.
    EXPECT_FALSE(must_open) << s.path << ": " << opened.error().Message();
    return;
  }
  // Checked before any change, so that bytes lost by opening alone are not blamed on the first
  // change.
  ASSERT_EQ(opened->Bytes(), s.raw) << s.path << ": opening and writing back changed the bytes";
  for (int q = 0; q < sequences; ++q) {
    Document doc = *opened;
    for (int i = 0; i < length; ++i) {
      // Chosen from the current bytes, not from the original ones, so later steps aim at links
      // that earlier steps added or renamed.
      check::Change c = check::Choose(rnd, doc.Bytes());
      check::Outcome o = check::Apply(doc, c, s.path);
      ASSERT_EQ(o.violation, "") << s.path << " (seed " << seed << ", sequence " << q << ", step "
                                 << i << ")";
      tally.applied += o.applied ? 1 : 0;
      tally.disturbed += o.disturbed ? 1 : 0;
      // From here the document and its bytes would be split differently, so the sequence goes on
      // with what a reader of the file would see. If those bytes no longer open, only this
      // sequence ends.
      if (o.reread) {
        auto again = Document::Open(doc.Bytes());
        if (!again) break;
        doc = std::move(*again);
      }
    }
  }
}

TEST(EditProperty, RandomChangesOnHandMadeNotes) {
  Tally tally;
  for (const auto& s : HandMade()) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      RunSequences(s, seed, 4, 12, tally, true);
      // ASSERT leaves only the function it stands in, so the caller has to look for the failure
      // itself and stop.
      if (HasFatalFailure()) return;
    }
  }
  // Each note gets up to 40 * 4 * 12 = 1920 changes, so 1000 over all the notes is a low bar. It
  // catches a run in which nearly everything is refused and the checks have little to look at.
  EXPECT_GT(tally.applied, 1000);
  // Refusals for fear of disturbing the frontmatter are a safety net, not a way of working.
  EXPECT_EQ(tally.disturbed, 0);
}

TEST(EditProperty, RandomChangesOnCorpusNotes) {
  auto corpus = Corpus();
  if (corpus.empty())
    GTEST_SKIP() << "no corpus at " << TARVO_CORPORA << "/markdown: run scripts/fetch-corpora";
  Tally tally;
  uint32_t seed = 7;
  // Each note gets its own seed, counted up from 7. It depends on the note's place in the walk, so
  // take it from the failure message together with the path.
  for (const auto& s : corpus) {
    RunSequences(s, seed++, 3, 8, tally, false);
    if (HasFatalFailure()) return;
  }
  // Up to 3 * 8 = 24 changes are tried on a note, and more than one per note must be applied on
  // average. Notes that did not open still count in the corpus size.
  EXPECT_GT(tally.applied, static_cast<int>(corpus.size()));
  EXPECT_EQ(tally.disturbed, 0);
}

TEST(EditProperty, EveryCorpusNoteParses) {
  auto corpus = Corpus();
  if (corpus.empty())
    GTEST_SKIP() << "no corpus at " << TARVO_CORPORA << "/markdown: run scripts/fetch-corpora";
  // Counted because a parser that found nothing would also report no errors; the lower bounds
  // below rule that out.
  int with_front = 0;
  int links = 0;
  for (const auto& s : corpus) {
    domain::Note n = Parse(domain::FileRef{s.path, domain::KindNote, 0, 0}, s.raw);
    EXPECT_FALSE(n.Title.empty()) << s.path;
    EXPECT_EQ(n.FrontmatterErr, "") << s.path;
    with_front += n.Frontmatter->empty() ? 0 : 1;
    links += static_cast<int>(n.Links.size());
  }
  // The npm pages carry YAML frontmatter and the ikiwiki pages link to each other.
  EXPECT_GT(with_front, 50);
  EXPECT_GT(links, 300);
}

}  // namespace
}  // namespace tarvo::core::markdown
