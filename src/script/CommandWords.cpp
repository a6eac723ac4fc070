#include "script/CommandWords.h"

#include <set>

namespace {

struct Token {
  std::string text;
  bool isOperator = false;  // ; & | ( ) and redirections
  bool expands = false;     // holds something the shell expands
};

bool IsOperatorChar(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>'; }

std::vector<Token> Tokens(const std::string& command) {
  std::vector<Token> tokens;
  Token word;
  bool inWord = false;
  auto endWord = [&] {
    if (inWord) tokens.push_back(word);
    word = {};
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
      if (descriptor) word = {}, inWord = false;
      endWord();
      std::string op(1, c);
      while (at + 1 < command.size() && IsOperatorChar(command[at + 1]) && command[at + 1] != '(' &&
             command[at + 1] != ')' && op.size() < 2) {
        op += command[++at];
      }
      tokens.push_back({op, true, false});
    } else if (c == '\\') {
      inWord = true;
      if (at + 1 < command.size()) word.text += command[++at];
    } else if (c == '\'') {
      inWord = true;
      std::size_t end = command.find('\'', at + 1);
      if (end == std::string::npos) end = command.size();
      word.text += command.substr(at + 1, end - at - 1);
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
  return tokens;
}

// The simple commands of a line: runs of words between operators, with
// redirections and their targets taken out.
std::vector<std::vector<Token>> SimpleCommands(const std::string& command) {
  std::vector<std::vector<Token>> commands(1);
  std::vector<Token> tokens = Tokens(command);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (!token.isOperator) {
      commands.back().push_back(token);
    } else if (token.text[0] == '<' || token.text[0] == '>') {
      // ">&2" and the like name no file; any other redirection takes the next word.
      if (i + 1 < tokens.size() && !tokens[i + 1].isOperator) ++i;
    } else if (!commands.back().empty()) {
      commands.emplace_back();
    }
  }
  return commands;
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
  for (const std::vector<Token>& simple : SimpleCommands(command)) {
    for (const Token& token : simple) words.push_back(token.text);
  }
  return words;
}

std::vector<CopyCommand> CopyCommandsOf(const std::string& command) {
  std::vector<CopyCommand> copies;
  for (const std::vector<Token>& simple : SimpleCommands(command)) {
    std::size_t at = 0;
    while (at < simple.size() && (kKeywords.count(simple[at].text) ||
                                  simple[at].text.find('=') != std::string::npos)) {
      ++at;
    }
    if (at >= simple.size()) continue;
    std::string program = BaseName(simple[at].text);
    if (program != "cp" && program != "install" && program != "ln") continue;
    CopyCommand copy;
    copy.program = program;
    std::vector<std::string> operands;
    bool expands = false, options = true, makesDirectories = false;
    std::string targetDirectory;
    for (++at; at < simple.size(); ++at) {
      const std::string& word = simple[at].text;
      if (options && word == "--") {
        options = false;
      } else if (options && word.size() > 1 && word[0] == '-') {
        if (word == "-t" || word == "-S" || (program == "install" && (word == "-m" || word == "-o" || word == "-g"))) {
          if (at + 1 < simple.size()) {
            if (word == "-t") targetDirectory = simple[at + 1].text;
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
        expands = expands || simple[at].expands;
      }
    }
    if (makesDirectories || expands) continue;
    if (!targetDirectory.empty()) {
      copy.sources = operands;
      copy.target = targetDirectory;
      copy.intoDirectory = true;
    } else if (operands.size() >= 2) {
      copy.target = operands.back();
      operands.pop_back();
      copy.sources = operands;
      copy.intoDirectory = operands.size() > 1 || (!copy.target.empty() && copy.target.back() == '/');
    } else {
      continue;
    }
    copies.push_back(copy);
  }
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
