// Fuzzes the Install.conf reader. Besides the sanitizers, each input checks:
//  - the reader agrees with a naive reader that splits the whole file into
//    lines first (same lists, same refusal and line number);
//  - a loaded script holds only entries of at most 255 bytes without CR, LF
//    or NUL (the shell would end a command at a NUL);
//  - a refused script leaves the lists as they were;
//  - reading the same file again over the result changes nothing.
// The reader reads the input from memory, in blocks of a size the input may
// choose, so that line ends fall across block boundaries in short inputs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "script/InstallScript.h"
#include "text/LineReader.h"

namespace {

constexpr const char* kHeaders[] = {"[Backup]", "[Install]", "[CleanUp]", "[Restore]",
                                    "[UnInstall]"};

CommandList InstallScript::*const kLists[] = {
    &InstallScript::backupList, &InstallScript::installList, &InstallScript::cleanUpList,
    &InstallScript::restoreList, &InstallScript::unInstallList};

struct Expected {
  ScriptReadResult result = ScriptReadResult::Loaded;
  std::size_t line = 0;
};

// The script rules read off the file's lines one by one. The entries the
// lines give are noted first and put into `script` only when it is loaded.
Expected ReadNaively(const std::vector<SplitLine>& lines, InstallScript& script) {
  std::array<std::array<std::optional<std::string_view>, kCommandListSize>, 5> read{};
  std::size_t next = 0;
  while (next < lines.size()) {
    std::string_view current = lines[next++].text;
    if (!current.empty() && current[0] == '#') continue;
    for (std::size_t section = 0; section < 5; ++section) {
      if (current.find(kHeaders[section]) == std::string_view::npos) continue;
      std::size_t counter = 0;
      while (next < lines.size() && !current.empty()) {
        const SplitLine& line = lines[next++];
        current = line.text;
        if (!current.empty() && current[0] == '#') continue;
        bool holdsNul = current.find('\0') != std::string_view::npos;
        if (line.cut || holdsNul || counter >= kCommandListSize) {
          return {ScriptReadResult::Refused, next};
        }
        read[section][counter++] = current;
      }
    }
  }
  // A script must install something: a command in the install list before
  // the list's end (its first empty entry after entry 0).
  auto installEntry = [&](std::size_t index) {
    return read[1][index] ? *read[1][index] : script.installList[index].view();
  };
  bool installs = false;
  for (std::size_t index = 0; index < kCommandListSize; ++index) {
    if (!installEntry(index).empty()) installs = true;
    if (index + 1 < kCommandListSize && installEntry(index + 1).empty()) break;
  }
  if (!installs) return {ScriptReadResult::Refused, 0};
  for (std::size_t section = 0; section < 5; ++section) {
    for (std::size_t index = 0; index < kCommandListSize; ++index) {
      if (read[section][index]) (script.*kLists[section])[index] = *read[section][index];
    }
  }
  return {ScriptReadResult::Loaded, 0};
}

bool SameLists(const InstallScript& a, const InstallScript& b) {
  for (auto list : kLists) {
    if (a.*list != b.*list) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::size_t block = ConsumeBlockSize(provider);
  // Some runs start over lists that an earlier read filled.
  bool prefilled = provider.ConsumeBool();
  static std::string content;
  ExpandedContent(provider, content, kExpansionWithChosenBlocks);

  static const InstallScript kEmpty;
  static const InstallScript kFilled = [] {
    InstallScript filled;
    for (auto list : kLists) {
      for (std::size_t index = 0; index < kCommandListSize; ++index) {
        (filled.*list)[index] = "earlier " + std::to_string(index);
      }
    }
    return filled;
  }();
  const InstallScript& before = prefilled ? kFilled : kEmpty;
  // The scripts and the lines live from input to input: assigned anew,
  // their entries keep their room, so an input costs no allocation for each.
  static InstallScript script, naive;
  static std::vector<SplitLine> lines;
  script = before;
  LineReader reader(content, block);
  ScriptReadOutcome outcome = ReadInstallScript(reader, script);

  naive = before;
  SplitLines(content, lines);
  Expected expected = ReadNaively(lines, naive);
  FUZZ_CHECK(outcome.result == expected.result);
  FUZZ_CHECK(SameLists(script, naive));

  if (outcome.result == ScriptReadResult::Refused) {
    FUZZ_CHECK(outcome.line == expected.line);
    FUZZ_CHECK(!outcome.problem.empty());
    FUZZ_CHECK(SameLists(script, before));
    return 0;
  }
  FUZZ_CHECK(outcome.result == ScriptReadResult::Loaded);
  for (auto list : kLists) {
    for (const ShortText& entry : script.*list) {
      FUZZ_CHECK(IsOneShortLine(entry.str()));
      FUZZ_CHECK(entry.view().find('\0') == std::string_view::npos);
    }
  }
  // The naive reader's lists are the result too: read again over them.
  LineReader again_reader(content);
  FUZZ_CHECK(ReadInstallScript(again_reader, naive).result == ScriptReadResult::Loaded);
  FUZZ_CHECK(SameLists(naive, script));
  return 0;
}
