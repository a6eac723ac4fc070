#include "lang/Language.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lang/AppendedTexts.h"
#include "lang/MessageIndex.h"
#include "text/TestFiles.h"

namespace {
MessageTables Read(const std::string& content, MessageTables tables = {}) {
  TempFile file(content);
  EXPECT_EQ(ReadLanguageFile(file.Path(), tables), LanguageFileRead::Read);
  return tables;
}
}  // namespace

TEST(LanguageFromLang, OnlyTheExactValueSelectsHungarian) {
  EXPECT_EQ(LanguageFromLang("hu_HU"), Language::Hungarian);
  for (const char* value : {"hu_HU.UTF-8", "hu_HU.ISO-8859-2", "hu", "", "HU_hu", "en_US.UTF-8"}) {
    EXPECT_EQ(LanguageFromLang(value), Language::English) << value;
  }
}

TEST(ReadLanguageFile, ConsoleBlockLastLineIsStoredOnlyWhenItBeginsWithABracket) {
  MessageTables three = Read("[LToC]\none\ntwo\nthree\n");
  EXPECT_EQ(three.console[0], "[LToC]");
  EXPECT_EQ(three.console[1], "one");
  EXPECT_EQ(three.console[2], "two");
  EXPECT_TRUE(three.console[3].empty());

  MessageTables withExtra = Read("[LToC]\none\ntwo\nthree\n\n");
  EXPECT_EQ(withExtra.console[3], "three");

  MessageTables bracket = Read("[LToC]\none\n[last]");
  EXPECT_EQ(bracket.console[2], "[last]");
}

TEST(ReadLanguageFile, CommentsTakeNoIndexButEmptyLinesDo) {
  MessageTables tables = Read("[LToC]\n# role of 1\none\n\n# role of 3\nthree\nend\n");
  EXPECT_EQ(tables.console[1], "one");
  EXPECT_TRUE(tables.console[2].empty());
  EXPECT_EQ(tables.console[3], "three");
}

TEST(ReadLanguageFile, HeadersMustBeWholeLinesInTheirOwnCase) {
  MessageTables before;
  before.console[1] = "kept";
  before.gui[1] = "kept";
  MessageTables tables = Read("[LToC] \ntext\n[ltog]\ntext\n\n", before);
  EXPECT_EQ(tables.console[1], "kept");
  EXPECT_EQ(*tables.gui[1], "kept");
}

TEST(ReadLanguageFile, GuiBlockNeverStoresTheLastLineAndKeepsEmptyTexts) {
  MessageTables tables = Read("[LToC]\nc1\n[LToG]\nTitle\n\nlast\n");
  EXPECT_EQ(*tables.gui[0], "[LToG]");
  EXPECT_EQ(*tables.gui[1], "Title");
  ASSERT_TRUE(tables.gui[2].has_value());
  EXPECT_EQ(*tables.gui[2], "");
  EXPECT_FALSE(tables.gui[3].has_value());
  EXPECT_STREQ(tables.Gui(3), "");  // never supplied: shown as an empty text
  // The console block runs on through the GUI block; its lines land behind
  // the console texts.
  EXPECT_EQ(tables.console[2], "[LToG]");
}

TEST(ReadLanguageFile, CrLfAndLfFilesGiveTheSameTables) {
  std::string lf = "# c\n[LToC]\nc1\nc2\n[LToG]\ng1\ng2\n\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  MessageTables a = Read(lf), b = Read(crlf);
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.gui, b.gui);
  EXPECT_EQ(*a.gui[2], "g2");
}

TEST(ReadLanguageFile, LoadingOverAnotherLanguageReplacesWhatTheNewFileSupplies) {
  MessageTables tables = Read("[LToC]\nh1\nh2\nh3\n[LToG]\nhg1\nhg2\n\n");
  tables = Read("[LToC]\ne1\n[LToG]\neg1\n\n", tables);
  EXPECT_EQ(tables.console[1], "e1");
  EXPECT_EQ(tables.console[2], "[LToG]");
  EXPECT_EQ(tables.console[4], "[LToG]");  // from the first load, not replaced
  EXPECT_EQ(*tables.gui[1], "eg1");
  EXPECT_EQ(*tables.gui[2], "hg2");
}

TEST(ReadLanguageFile, LongTextsAreCutAndExtraLinesDropped) {
  std::string content = "[LToC]\n" + std::string(300, 'x') + "\n";
  for (int i = 0; i < 100; ++i) content += "more\n";
  content += "[LToG]\n";
  for (int i = 0; i < 100; ++i) content += "gui\n";
  MessageTables tables = Read(content);
  EXPECT_EQ(tables.console[1].str(), std::string(255, 'x'));
  EXPECT_EQ(*tables.gui[37], "gui");
}

TEST(ReadLanguageFile, MissingFileLeavesTablesUnchanged) {
  MessageTables tables;
  EXPECT_EQ(ReadLanguageFile("/nonexistent/english.lng", tables), LanguageFileRead::NotFound);
}

// Why a language file stops the run, as the front end writes it and with
// the status the run ends with: missing, or read only part way.
TEST(LoadLanguage, SaysWhyTheFileCannotBeReadAndWithWhatStatus) {
  MessageTables tables;
  EXPECT_FALSE(LoadLanguage(tables, std::string(DRAVIK_SOURCE_DIR) + "/dist", Language::English));

  std::optional<RunStop> missing = LoadLanguage(tables, "/nonexistent", Language::Hungarian);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->line, "Error: /nonexistent/magyar.lng file not found!");
  EXPECT_EQ(missing->status, kExitCannotWork);

  UnreadableFileDir unreadable("english.lng");
  ASSERT_FALSE(unreadable.Path().empty());
  std::optional<RunStop> failed = LoadLanguage(tables, unreadable.Dir(), Language::English);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->line, "Error: cannot read " + unreadable.Path());
  EXPECT_EQ(failed->status, kExitIoError);
}

// The file is read twice (one pass for each block); when it cannot be
// opened the second time, it was not read.
TEST(LoadLanguage, SecondOpeningThatFailsIsAFailedRead) {
  TempFile file("[LToC]\ntitle\n[LToG]\nwizard\n\n");
  // Room for one more descriptor only: the first opening takes it.
  int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct rlimit narrow = limit;
  narrow.rlim_cur = static_cast<rlim_t>(lowest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &narrow), 0);
  MessageTables tables;
  LanguageFileRead read = ReadLanguageFile(file.Path(), tables);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(read, LanguageFileRead::ReadFailed);
  EXPECT_EQ(LanguageFileStop(read, file.Path()).line, "Error: cannot read " + file.Path());
  EXPECT_EQ(LanguageFileStop(read, file.Path()).status, kExitIoError);
  // With descriptors to spare, the same file reads.
  EXPECT_EQ(ReadLanguageFile(file.Path(), tables), LanguageFileRead::Read);
  EXPECT_EQ(tables.console[1].str(), "title");
}

// The shipped language files supply a non-empty text for every index that
// the front ends show.
TEST(SampleLanguageFiles, SupplyEveryText) {
  for (const char* name : LanguageFileNames) {
    MessageTables tables;
    std::string path = std::string(DRAVIK_SOURCE_DIR) + "/dist/" + name;
    ASSERT_EQ(ReadLanguageFile(path, tables), LanguageFileRead::Read) << path;
    EXPECT_EQ(tables.console[0], "[LToC]") << name;
    for (std::size_t i = 1; i <= ConsoleText::LastAppended; ++i) {
      EXPECT_FALSE(tables.console[i].empty()) << name << " console text " << i;
      EXPECT_NE(tables.console[i].First(), '[') << name << " console text " << i;
    }
    ASSERT_TRUE(tables.gui[0].has_value()) << name;
    EXPECT_EQ(*tables.gui[0], "[LToG]");
    for (std::size_t i = 1; i <= GuiText::LastAppended; ++i) {
      if (i > GuiText::Last && i <= GuiText::Spare) continue;
      ASSERT_TRUE(tables.gui[i].has_value()) << name << " GUI text " << i;
      EXPECT_FALSE(tables.gui[i]->empty()) << name << " GUI text " << i;
    }
  }
}

// Every line that the console writes from the shipped texts fits an
// 80-column terminal (79 characters, so the cursor never wraps), counting
// characters, not UTF-8 bytes. A text that another one completes on the same
// line is measured together with it; the texts that continue a line keep the
// blank that separates them.
TEST(SampleLanguageFiles, ConsoleLinesFitAnEightyColumnTerminal) {
  auto columns = [](const std::string& text) {
    std::size_t count = 0;
    for (unsigned char byte : text) count += (byte & 0xc0) != 0x80;
    return count;
  };
  // The widest prerequisite label that texts 4 and 5 complete.
  const std::string widestLabel = "  Gnome2::Canvas perl module";
  // Texts that share one line: the first is written without a line end.
  const std::pair<std::size_t, std::size_t> sharedLines[] = {
      {38, 39}, {38, 44}, {40, 44}, {42, 44}, {45, 44}, {46, 44}, {47, 43}, {47, 44},
  };
  for (const char* name : LanguageFileNames) {
    SCOPED_TRACE(name);
    MessageTables tables;
    ASSERT_EQ(ReadLanguageFile(std::string(DRAVIK_SOURCE_DIR) + "/dist/" + name, tables),
              LanguageFileRead::Read);
    auto text = [&](std::size_t index) { return tables.console[index].str(); };
    for (std::size_t i = 1; i <= ConsoleText::LastAppended; ++i) {
      EXPECT_LE(columns(text(i)), 79u) << "console text " << i << ": " << text(i);
    }
    for (std::size_t status : {ConsoleText::PrerequisitePresent, ConsoleText::PrerequisiteMissing}) {
      EXPECT_EQ(text(status).front(), ' ') << "console text " << status;
      EXPECT_LE(columns(widestLabel + text(status)), 79u) << "console text " << status;
    }
    // Every text with places, filled with its longest real values: paths
    // and numbers as the installer fills them in, and the texts of the same
    // language that fill others in (a stop reason, what was interrupted).
    // Reasons that the system gives go on a line of their own and are not
    // measured; a variable's value as the user gave it is taken at 7
    // characters ("1.5 GiB"), a line of Install.conf at 6 digits.
    auto widest = [&](std::initializer_list<std::size_t> indices) {
      std::string found;
      for (std::size_t index : indices) {
        if (columns(text(index)) > columns(found)) found = text(index);
      }
      return found;
    };
    const std::string stopReason =
        widest({ConsoleText::StopSigterm, ConsoleText::StopSighup, ConsoleText::StopSigint, ConsoleText::StopSigquit,
                ConsoleText::StopOtherSignal, ConsoleText::StopDisplayGone, ConsoleText::StopWriteFailed});
    const std::string change =
        widest({ConsoleText::ChangeInstallation, ConsoleText::ChangeRestore, ConsoleText::ChangeUninstallation});
    const std::string lineNumber = "999999";
    const std::pair<std::size_t, std::vector<std::string>> filled[] = {
        {ConsoleText::TrialMemoryRanOut, {"1023.9 MiB"}},
        {ConsoleText::TrialSpaceInvalid, {"DRAVIK_TRIAL_SPACE", "1.5 GiB"}},
        {ConsoleText::LockHeld, {"4194304"}},
        {ConsoleText::LockNotOwn, {"/run/dravik-setup/lock"}},
        {ConsoleText::LockUnusable, {"/run/dravik-setup/lock"}},
        {ConsoleText::InterruptedAfterCommand, {stopReason}},
        {ConsoleText::InterruptedBeforeCommand, {stopReason}},
        {ConsoleText::RecoveryCompleted, {change}},
        {ConsoleText::RecoveryUndone, {change}},
        {ConsoleText::RecoveryFailed, {change}},
        {ConsoleText::ScriptLineTooLong, {lineNumber}},
        {ConsoleText::ScriptNulByte, {lineNumber}},
        {ConsoleText::ScriptTooManyCommands, {lineNumber, "[UnInstall]"}},
        {ConsoleText::RunRepairUndo, {change}},
        {ConsoleText::PppdModeRestored, {"0755"}},
        {ConsoleText::ErrorOutputKept, {"/run/dravik-setup/stdout"}},
        {ConsoleText::ScriptCommandLimit, {"31", "32"}},
        {ConsoleText::RecoveryUndoFinished, {change}},
        // Below an entry, indented by four.
        {ConsoleText::NotFaithfulOpenForWriting, {"    4194304", "dravik-daemon12"}},
        {ConsoleText::NotFaithfulProcessRuns, {"    4194304"}},
        {ConsoleText::NotFaithfulServiceManager, {"    4194304"}},
        {ConsoleText::NotFaithfulFileFlags, {"    4194304"}},
        {ConsoleText::NotFaithfulFreeSpace, {"    4194304"}},
        // A version as the record names it, and a count of entries.
        {ConsoleText::StatusIntact, {"10.10.10", "99999"}},
        {ConsoleText::StatusChanged, {"10.10.10"}},
        {ConsoleText::CommitMemoryRanOut, {"1048576 MiB"}},
        {ConsoleText::ViewMemoryRanOut, {"1048576 MiB"}},
        {ConsoleText::CopyNoRoom, {"/var/lib/dravik-setup/copy"}},
        {ConsoleText::CopyNoRoomSizes, {"16777216", "16777215"}},
    };
    for (const auto& [index, values] : filled) {
      std::string line = text(index);
      for (std::size_t place = 0; place < values.size(); ++place) {
        std::size_t at = line.find("%" + std::to_string(place + 1));
        ASSERT_NE(at, std::string::npos) << "console text " << index << " has no %" << place + 1;
        line.replace(at, 2, values[place]);
      }
      EXPECT_LE(columns(line), 79u) << "console text " << index << ": " << line;
    }
    // Every text with places is in the table above, or fills in a reason
    // that stands for the whole line.
    for (std::size_t i = 1; i <= ConsoleText::LastAppended; ++i) {
      if (text(i).find("%1") == std::string::npos) continue;
      bool measured = std::any_of(std::begin(filled), std::end(filled), [&](const auto& row) { return row.first == i; });
      EXPECT_TRUE(measured || i == ConsoleText::TrialProblem || i == ConsoleText::TrialRefused)
          << "console text " << i << " is not measured with its fill-ins: " << text(i);
    }
    for (std::size_t closing : {ConsoleText::ClosingWithPrevious, ConsoleText::ClosingWithoutPrevious}) {
      std::string line = text(ConsoleText::TrialMarker) + text(closing) + text(ConsoleText::Done);
      EXPECT_LE(columns(line), 79u) << line;
    }
    for (auto [first, second] : sharedLines) {
      EXPECT_EQ(text(first).back(), ' ') << "console text " << first;
      EXPECT_LE(columns(text(first) + text(second)), 79u)
          << "console texts " << first << " and " << second << ": " << text(first) + text(second);
    }
  }
}

namespace {

// A language file as the original layout has it: console texts 1 to 59,
// wizard texts 1 to 37, one line after them; text N reads "cN" or "gN".
std::string OriginalLayout() {
  std::string content = "[LToC]\n";
  for (std::size_t i = 1; i <= ConsoleText::Last; ++i) content += "c" + std::to_string(i) + "\n";
  content += "[LToG]\n";
  for (std::size_t i = 1; i <= GuiText::Spare; ++i) content += "g" + std::to_string(i) + "\n";
  return content + "\n";
}

// The same with every appended text, "cN" or "gN" too.
std::string WithAppendedTexts() {
  std::string content = "[LToC]\n";
  for (std::size_t i = 1; i <= ConsoleText::LastAppended; ++i) content += "c" + std::to_string(i) + "\n";
  content += "[LToG]\n";
  for (std::size_t i = 1; i <= GuiText::LastAppended; ++i) content += "g" + std::to_string(i) + "\n";
  return content + "\n";
}

}  // namespace

TEST(AppendedTexts, AreEnglishUntilAFileSuppliesThem) {
  MessageTables fresh;
  for (const AppendedText& text : AppendedConsoleTexts()) EXPECT_EQ(fresh.Console(text.index), text.english);
  for (const AppendedText& text : AppendedGuiTexts()) EXPECT_STREQ(fresh.Gui(text.index), text.english);
  EXPECT_TRUE(fresh.Console(ConsoleText::Last).empty());
  EXPECT_FALSE(fresh.gui[GuiText::Last].has_value());

  // A file of the original layout: its [LToG] line and wizard texts, which
  // the console block runs on through, do not take the appended console
  // texts' places.
  MessageTables original = Read(OriginalLayout());
  EXPECT_EQ(original.Console(ConsoleText::Last), "c59");
  EXPECT_STREQ(original.Gui(GuiText::Spare), "g37");
  for (const AppendedText& text : AppendedConsoleTexts()) {
    EXPECT_EQ(original.Console(text.index), text.english) << "console text " << text.index;
  }
  for (const AppendedText& text : AppendedGuiTexts()) {
    EXPECT_STREQ(original.Gui(text.index), text.english) << "wizard text " << text.index;
  }

  // A file that has them.
  MessageTables full = Read(WithAppendedTexts());
  for (std::size_t i = ConsoleText::FirstAppended; i <= ConsoleText::LastAppended; ++i) {
    EXPECT_EQ(full.Console(i).str(), "c" + std::to_string(i));
  }
  for (std::size_t i = GuiText::FirstAppended; i <= GuiText::LastAppended; ++i) {
    EXPECT_STREQ(full.Gui(i), ("g" + std::to_string(i)).c_str());
  }
}

// A file with fewer console texts than the original layout: as before, its
// [LToG] line and wizard texts fall on the original console indices, never on
// the appended ones.
TEST(AppendedTexts, AShortConsoleBlockLeavesThemEnglish) {
  std::string content = "[LToC]\nc1\n[LToG]\n";
  for (std::size_t i = 1; i <= ConsoleText::LastAppended + GuiText::LastAppended; ++i) {
    content += "g" + std::to_string(i) + "\n";
  }
  MessageTables tables = Read(content + "\n");
  EXPECT_EQ(tables.Console(2), "[LToG]");
  EXPECT_EQ(tables.Console(3), "g1");
  EXPECT_EQ(tables.Console(ConsoleText::Last).str(), "g" + std::to_string(ConsoleText::Last - 2));
  for (const AppendedText& text : AppendedConsoleTexts()) EXPECT_EQ(tables.Console(text.index), text.english);
}

// English loaded over Hungarian: an appended text that only the first file
// supplied keeps its text, like every other entry the second file lacks.
TEST(AppendedTexts, ASecondLoadWithoutThemKeepsTheFirstLoadsTexts) {
  MessageTables tables = Read(WithAppendedTexts());
  tables = Read(OriginalLayout(), tables);
  EXPECT_EQ(tables.Console(ConsoleText::LastAppended).str(), "c" + std::to_string(ConsoleText::LastAppended));
  EXPECT_STREQ(tables.Gui(GuiText::LastAppended), ("g" + std::to_string(GuiText::LastAppended)).c_str());
}

// Each shipped file has every appended text in its block, each after a
// "# N:" comment naming its index; english.lng's are the installer's own
// English forms, and magyar.lng translates every one.
TEST(SampleLanguageFiles, HaveEveryAppendedTextAtItsIndex) {
  std::map<std::string, std::map<std::pair<int, std::size_t>, std::string>> texts;
  for (const char* name : LanguageFileNames) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(DRAVIK_SOURCE_DIR) + "/dist/" + name);
    std::string line, previous;
    int block = -1;  // 0 console, 1 wizard
    std::size_t index = 0, consoleCount = 0, guiCount = 0, number = 0;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    for (std::size_t at = 0; at + 1 < lines.size(); ++at) {  // the last line is never a text
      line = lines[at];
      number = at + 1;
      if (line == "[LToC]" || line == "[LToG]") {
        block = line == "[LToC]" ? 0 : 1;
        index = 0;
      } else if (block >= 0 && (line.empty() || line[0] != '#')) {
        ++index;
        (block == 0 ? consoleCount : guiCount) = index;
        std::string expected = "# " + std::to_string(index) + ":";
        EXPECT_EQ(previous.substr(0, expected.size()), expected)
            << "line " << number << ": " << (block == 0 ? "console" : "wizard") << " text " << index;
        texts[name][{block, index}] = line;
      }
      previous = line;
    }
    EXPECT_EQ(consoleCount, ConsoleText::LastAppended);
    EXPECT_EQ(guiCount, GuiText::LastAppended);
  }
  const auto& english = texts["english.lng"];
  const auto& magyar = texts["magyar.lng"];
  for (const AppendedText& text : AppendedConsoleTexts()) {
    ASSERT_TRUE(english.count({0, text.index}) && magyar.count({0, text.index})) << text.index;
    EXPECT_EQ(english.at({0, text.index}), text.english) << "console text " << text.index;
    EXPECT_NE(magyar.at({0, text.index}), text.english) << "console text " << text.index << " untranslated";
  }
  for (const AppendedText& text : AppendedGuiTexts()) {
    ASSERT_TRUE(english.count({1, text.index}) && magyar.count({1, text.index})) << text.index;
    EXPECT_EQ(english.at({1, text.index}), text.english) << "wizard text " << text.index;
    EXPECT_NE(magyar.at({1, text.index}), text.english) << "wizard text " << text.index << " untranslated";
  }
}
