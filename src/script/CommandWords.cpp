#include "script/CommandWords.h"

#include <optional>
#include <set>
#include <utility>

namespace {

struct Token {
  std::string text;
  bool isOperator = false;  // ; & | ( ) and redirections
  bool expands = false;     // holds something the shell expands
};

bool IsOperatorChar(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>'; }

// Calls `visit` with every token of `command`, in order. The words are made
// in one token whose room is kept from word to word: a visitor that keeps a
// word copies it.
template <typename Visit>
void ForEachToken(const std::string& command, Visit&& visit) {
  Token word;
  bool inWord = false;
  auto endWord = [&] {
    if (inWord) visit(std::as_const(word));
    word.text.clear();
    word.expands = false;
    inWord = false;
  };
  for (std::size_t at = 0; at < command.size(); ++at) {
    char c = command[at];
    if (c == ' ' || c == '\t') {
      endWord();
    } else if (c == '#' && !inWord) {
      break;  // a comment to the end of the line
    } else if (IsOperatorChar(c)) {
      // A file descriptor number right before a redirection belongs to it.
      bool descriptor = (c == '<' || c == '>') && inWord && !word.text.empty() &&
                        word.text.find_first_not_of("0123456789") == std::string::npos;
      if (descriptor) inWord = false;
      endWord();
      Token op{std::string(1, c), true, false};
      while (at + 1 < command.size() && IsOperatorChar(command[at + 1]) && command[at + 1] != '(' &&
             command[at + 1] != ')' && op.text.size() < 2) {
        op.text += command[++at];
      }
      visit(std::as_const(op));
    } else if (c == '\\') {
      inWord = true;
      if (at + 1 < command.size()) word.text += command[++at];
    } else if (c == '\'') {
      inWord = true;
      std::size_t end = command.find('\'', at + 1);
      if (end == std::string::npos) end = command.size();
      word.text.append(command, at + 1, end - at - 1);
      at = end;
    } else if (c == '"') {
      inWord = true;
      std::size_t end = at + 1;
      while (end < command.size() && command[end] != '"') {
        if (command[end] == '\\' && end + 1 < command.size()) ++end;
        if (command[end] == '$' || command[end] == '`') word.expands = true;
        word.text += command[end++];
      }
      at = end;
    } else {
      inWord = true;
      if (c == '$' || c == '`' || c == '*' || c == '?' || c == '[' || c == '~' || c == '{')
        word.expands = true;
      word.text += c;
    }
  }
  endWord();
}

// Walks the simple commands of a line: runs of words between operators,
// with redirections and their targets taken out. Calls `word` with each
// word of a simple command and `end` after each simple command (the last
// one, which can be empty, too). Nothing is held for the whole line.
template <typename Word, typename End>
void ForEachSimpleCommand(const std::string& command, Word&& word, End&& end) {
  bool any = false;         // the simple command has a word
  bool redirected = false;  // the token before was a redirection
  ForEachToken(command, [&](const Token& token) {
    bool target = redirected;
    redirected = false;
    if (!token.isOperator) {
      // ">&2" and the like name no file; any other redirection takes the next word.
      if (target) return;
      word(token);
      any = true;
    } else if (token.text[0] == '<' || token.text[0] == '>') {
      redirected = true;
    } else if (any) {
      end();
      any = false;
    }
  });
  end();
}

const std::set<std::string> kKeywords = {"if",   "then", "else", "elif", "fi", "do",
                                         "done", "while", "until", "!",   "{",  "}",
                                         "exec", "command", "sudo"};

std::string BaseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::vector<std::string> CommandWordsOf(const std::string& command) {
  std::vector<std::string> words;
  ForEachSimpleCommand(
      command, [&words](const Token& word) { words.push_back(word.text); }, [] {});
  return words;
}

namespace {

// The copy that `program` (cp, install or ln) makes with the words after it
// in its simple command; nothing when it makes none that can be told.
std::optional<CopyCommand> CopyOf(const std::string& program, const std::vector<Token>& words) {
  CopyCommand copy;
  copy.program = program;
  std::vector<std::string> operands;
  bool expands = false, options = true, makesDirectories = false;
  std::string targetDirectory;
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at].text;
    if (options && word == "--") {
      options = false;
    } else if (options && word.size() > 1 && word[0] == '-') {
      if (word == "-t" || word == "-S" || (program == "install" && (word == "-m" || word == "-o" || word == "-g"))) {
        if (at + 1 < words.size()) {
          if (word == "-t") targetDirectory = words[at + 1].text;
          ++at;
        }
      } else if (word.rfind("--target-directory=", 0) == 0) {
        targetDirectory = word.substr(19);
      } else if (word == "--symbolic" || (word[1] != '-' && word.find('s') != std::string::npos && program == "ln")) {
        copy.symbolic = true;
      } else if (program == "install" && (word == "-d" || word == "--directory")) {
        makesDirectories = true;
      }
    } else {
      operands.push_back(word);
      expands = expands || words[at].expands;
    }
  }
  if (makesDirectories || expands) return std::nullopt;
  if (!targetDirectory.empty()) {
    copy.target = targetDirectory;
    copy.intoDirectory = true;
  } else if (operands.size() >= 2) {
    copy.target = operands.back();
    operands.pop_back();
    copy.intoDirectory = operands.size() > 1 || (!copy.target.empty() && copy.target.back() == '/');
  } else {
    return std::nullopt;
  }
  copy.sources = std::move(operands);
  return copy;
}

}  // namespace

std::vector<CopyCommand> CopyCommandsOf(const std::string& command) {
  std::vector<CopyCommand> copies;
  // Of the simple command being walked: whether its program was seen, the
  // program when it copies, and then the words after it. Only the words of
  // a copy are kept.
  bool programSeen = false;
  std::string program;
  std::vector<Token> after;
  ForEachSimpleCommand(
      command,
      [&](const Token& word) {
        if (programSeen) {
          if (!program.empty()) after.push_back(word);
        } else if (!kKeywords.count(word.text) && word.text.find('=') == std::string::npos) {
          programSeen = true;
          program = BaseName(word.text);
          if (program != "cp" && program != "install" && program != "ln") program.clear();
        }
      },
      [&] {
        if (!program.empty()) {
          if (std::optional<CopyCommand> copy = CopyOf(program, after)) copies.push_back(std::move(*copy));
        }
        programSeen = false;
        program.clear();
        after.clear();
      });
  return copies;
}

std::vector<std::string> CopyCommand::Destinations() const {
  if (!intoDirectory) return {target};
  std::vector<std::string> placed;
  std::string directory = target;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  for (const std::string& source : sources) placed.push_back(directory + "/" + BaseName(source));
  return placed;
}

bool IsPlainRelativePath(const std::string& word) {
  return !word.empty() && word[0] != '/' && word[0] != '-' &&
         word.find_first_of("$`~*?[{") == std::string::npos;
}
