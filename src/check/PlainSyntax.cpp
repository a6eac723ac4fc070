#include "check/PlainSyntax.h"

#include <cstddef>
#include <initializer_list>

namespace {

enum class Kind {
  End,       // the end of the line
  Word,      // a word; `plain` when it holds no quote, backslash or $
  IoNumber,  // digits right before < or >
  Semicolon,
  Ampersand,
  AndIf,
  OrIf,
  Pipe,
  Open,   // (
  Close,  // )
  Redirect,
  Refused,  // a construct this reader does not vouch for, or a fault
};

struct Token {
  Kind kind = Kind::End;
  std::string_view text;  // the word's bytes as written
  bool plain = false;
  std::size_t end = 0;  // where the token ends in the line
};

// Deeper nesting of $( ) is never vouched for; a line of 255 bytes needs
// little.
constexpr int kMaxDepth = 16;

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsName(std::string_view text) {
  if (text.empty() || !IsNameStart(text[0])) return false;
  for (char c : text) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view candidate : words) {
    if (word == candidate) return true;
  }
  return false;
}

// Words that some shell reads as its grammar's own in a command's first
// place: POSIX's reserved words and bash's.
bool IsReserved(std::string_view word) {
  return IsOneOf(word, {"if",   "then",  "else",     "elif",   "fi",   "do",    "done", "case",
                        "esac", "while", "until",    "for",    "{",    "}",     "!",    "in",
                        "[[",   "]]",    "function", "select", "time", "coproc"});
}

class Reader {
 public:
  Reader(std::string_view line, std::size_t at, int depth) : line_(line), at_(at), depth_(depth) {}

  // A whole line: a list and its end.
  bool Line() { return List() && Peek().kind == Kind::End; }

  // The inside of $( ): a list, then the ")" that closes it; where the
  // reading goes on after it.
  bool Substitution(std::size_t& after) {
    if (!List() || Peek().kind != Kind::Close) return false;
    after = Peek().end;
    return true;
  }

 private:
  // --- The words and operators ------------------------------------------

  const Token& Peek() {
    if (!peeked_) {
      next_ = Lex();
      peeked_ = true;
    }
    return next_;
  }
  Token Take() {
    Token token = Peek();
    peeked_ = false;
    at_ = token.end;
    return token;
  }

  static bool Delimits(char c) {
    return c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
           c == '<' || c == '>';
  }

  Token Lex() {
    std::size_t at = at_;
    while (at < line_.size() && (line_[at] == ' ' || line_[at] == '\t')) ++at;
    Token token;
    token.end = at;
    if (at == line_.size()) return token;
    auto op = [&](Kind kind, std::size_t length) {
      token.kind = kind;
      token.end = at + length;
      return token;
    };
    auto next = [&](std::size_t i) { return at + i < line_.size() ? line_[at + i] : '\0'; };
    switch (line_[at]) {
      case ';':
        return next(1) == ';' ? op(Kind::Refused, 2) : op(Kind::Semicolon, 1);
      case '&':
        return next(1) == '&' ? op(Kind::AndIf, 2) : op(Kind::Ampersand, 1);
      case '|':
        return next(1) == '|' ? op(Kind::OrIf, 2) : op(Kind::Pipe, 1);
      case '(':
        return op(Kind::Open, 1);
      case ')':
        return op(Kind::Close, 1);
      case '<':
        if (next(1) == '<') return op(Kind::Refused, 2);  // a here-document
        return op(Kind::Redirect, next(1) == '&' || next(1) == '>' ? 2 : 1);
      case '>':
        return op(Kind::Redirect, next(1) == '>' || next(1) == '&' || next(1) == '|' ? 2 : 1);
      case '#':
        return op(Kind::Refused, 1);  // a comment
      default:
        break;
    }
    token.plain = true;
    std::size_t start = at;
    while (at < line_.size() && !Delimits(line_[at])) {
      char c = line_[at];
      if (c == '`') return op(Kind::Refused, 0);
      token.plain = token.plain && c != '\'' && c != '"' && c != '\\' && c != '$';
      if (c == '\'') {
        std::size_t close = line_.find('\'', at + 1);
        if (close == std::string_view::npos) return op(Kind::Refused, 0);
        at = close + 1;
      } else if (c == '"') {
        if (!DoubleQuoted(++at)) return op(Kind::Refused, 0);
      } else if (c == '\\') {
        // A backslash at the end would join the next line.
        if (at + 1 >= line_.size()) return op(Kind::Refused, 0);
        at += 2;
      } else if (c == '$') {
        if (!Dollar(at)) return op(Kind::Refused, 0);
      } else {
        ++at;
      }
    }
    token.kind = Kind::Word;
    token.text = line_.substr(start, at - start);
    token.end = at;
    bool digits = !token.text.empty();
    for (char c : token.text) digits = digits && IsDigit(c);
    if (digits && at < line_.size() && (line_[at] == '<' || line_[at] == '>'))
      token.kind = Kind::IoNumber;
    return token;
  }

  // From just inside a double quote to just past its end.
  bool DoubleQuoted(std::size_t& at) {
    while (at < line_.size()) {
      char c = line_[at];
      if (c == '`') return false;
      if (c == '"') {
        ++at;
        return true;
      }
      if (c == '\\') {
        if (at + 1 >= line_.size()) return false;
        at += 2;
      } else if (c == '$') {
        if (!Dollar(at)) return false;
      } else {
        ++at;
      }
    }
    return false;
  }

  // From a "$" to past what it begins: $( ), ${ }, or the "$" alone (a
  // parameter's name, or a "$" that stands for itself, goes on as word).
  bool Dollar(std::size_t& at) {
    char next = at + 1 < line_.size() ? line_[at + 1] : '\0';
    if (next == '(') {
      // $(( )) is arithmetic, which this reader leaves alone.
      if (at + 2 < line_.size() && line_[at + 2] == '(') return false;
      if (depth_ >= kMaxDepth) return false;
      Reader inside(line_, at + 2, depth_ + 1);
      return inside.Substitution(at);
    }
    if (next == '{') return Braced(at);
    // bash reads $'...' as a quote of its own, dash as "$" and a quote.
    if (next == '\'') return false;
    ++at;
    return true;
  }

  // ${NAME}, ${#NAME}, ${NAME OP WORD} with a WORD of letters, digits and
  // a few marks that mean nothing to the shell there.
  bool Braced(std::size_t& at) {
    std::size_t i = at + 2;
    if (i < line_.size() && line_[i] == '#') ++i;
    std::size_t name = i;
    if (i < line_.size() && IsDigit(line_[i])) {
      while (i < line_.size() && IsDigit(line_[i])) ++i;
    } else {
      while (i < line_.size() && IsNameChar(line_[i])) ++i;
      if (!IsName(line_.substr(name, i - name))) return false;
    }
    if (i >= line_.size()) return false;
    if (line_[i] == '}') {
      at = i + 1;
      return true;
    }
    if (name != at + 2) return false;  // ${#NAME} takes no word
    std::string_view rest = line_.substr(i);
    std::size_t opLength = 0;
    for (std::string_view op : {":-", ":=", ":?", ":+", "%%", "##", "-", "=", "?", "+", "%", "#"}) {
      if (rest.substr(0, op.size()) == op) {
        opLength = op.size();
        break;
      }
    }
    if (opLength == 0) return false;
    for (i += opLength; i < line_.size(); ++i) {
      char c = line_[i];
      if (c == '}') {
        at = i + 1;
        return true;
      }
      if (!IsNameChar(c) && std::string_view("./:@,+-=%~*?").find(c) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  // --- The grammar --------------------------------------------------------

  // The next token as a reserved word in a command's first place.
  bool AtWord(std::string_view word) {
    const Token& token = Peek();
    return token.kind == Kind::Word && token.plain && token.text == word;
  }
  bool Expect(std::string_view word) {
    if (!AtWord(word)) return false;
    Take();
    return true;
  }
  // Where a list ends: its closing word, a ")" or the end of the line.
  bool AtListEnd() {
    const Token& token = Peek();
    if (token.kind == Kind::End || token.kind == Kind::Close) return true;
    return token.kind == Kind::Word && token.plain &&
           IsOneOf(token.text, {"then", "else", "elif", "fi", "do", "done", "}"});
  }

  bool List() {
    if (!AndOr()) return false;
    while (Peek().kind == Kind::Semicolon || Peek().kind == Kind::Ampersand) {
      Take();
      if (AtListEnd()) break;
      if (!AndOr()) return false;
    }
    return true;
  }

  bool AndOr() {
    if (!Pipeline()) return false;
    while (Peek().kind == Kind::AndIf || Peek().kind == Kind::OrIf) {
      Take();
      if (!Pipeline()) return false;
    }
    return true;
  }

  bool Pipeline() {
    if (AtWord("!")) Take();
    if (!Command()) return false;
    while (Peek().kind == Kind::Pipe) {
      Take();
      if (!Command()) return false;
    }
    return true;
  }

  bool Redirection() {
    if (Peek().kind == Kind::IoNumber) Take();
    if (Peek().kind != Kind::Redirect) return false;
    Take();
    if (Peek().kind != Kind::Word) return false;
    Take();
    return true;
  }

  bool Redirections() {
    while (Peek().kind == Kind::IoNumber || Peek().kind == Kind::Redirect) {
      if (!Redirection()) return false;
    }
    return true;
  }

  bool Command() {
    const Token& token = Peek();
    if (token.kind == Kind::Open) {
      Take();
      if (!List() || Peek().kind != Kind::Close) return false;
      Take();
      return Redirections();
    }
    if (token.kind == Kind::Word && token.plain && IsReserved(token.text)) {
      std::string_view word = Take().text;
      if (word == "if") {
        if (!List() || !Expect("then") || !List()) return false;
        while (AtWord("elif")) {
          Take();
          if (!List() || !Expect("then") || !List()) return false;
        }
        if (AtWord("else")) {
          Take();
          if (!List()) return false;
        }
        return Expect("fi") && Redirections();
      }
      if (word == "while" || word == "until") {
        return List() && Expect("do") && List() && Expect("done") && Redirections();
      }
      if (word == "for") {
        if (Peek().kind != Kind::Word || !Peek().plain || !IsName(Peek().text)) return false;
        Take();
        if (!Expect("in")) return false;
        while (Peek().kind == Kind::Word) Take();
        if (Peek().kind != Kind::Semicolon) return false;
        Take();
        return Expect("do") && List() && Expect("done") && Redirections();
      }
      if (word == "{") return List() && Expect("}") && Redirections();
      return false;
    }
    // A simple command: words and redirections, at least one of them.
    bool any = false;
    for (;;) {
      Kind kind = Peek().kind;
      if (kind == Kind::Word) {
        Take();
      } else if (kind == Kind::IoNumber || kind == Kind::Redirect) {
        if (!Redirection()) return false;
      } else {
        break;
      }
      any = true;
    }
    // "(" after a word would make a function, or be a fault.
    return any && Peek().kind != Kind::Open;
  }

  std::string_view line_;
  std::size_t at_;
  int depth_;
  bool peeked_ = false;
  Token next_;
};

}  // namespace

bool PlainlyWellFormed(std::string_view command) {
  // Printable ASCII and tabs only: no line end, no NUL, no byte that one
  // shell or another reads in a way of its own.
  for (unsigned char c : command) {
    if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
  }
  return Reader(command, 0, 0).Line();
}
