// Reads a command line with a small grammar of the shell's own: enough to
// vouch for the lines of an ordinary installation script without starting a
// shell for each of them (a shell's start costs more than the whole check of
// a line). It never says that a line is wrong; the shell itself does that.
#pragma once

#include <string_view>

// True when `command` is beyond doubt one well-formed line of POSIX sh (and
// of dash and bash as /bin/sh): built only of simple commands, pipelines,
// "!", "&&", "||", lists with ";" and "&", if/elif/else, for NAME in,
// while, until, { } and ( ), with single and double quotes, backslashes,
// parameters ($NAME, ${NAME}, ${NAME:-word} and the like), $( ) and
// redirections other than here-documents, each used as the grammar wants.
// False says nothing: the line may be well formed all the same (a case, a
// here-document, a backquote, a comment, a line continuation, bytes outside
// printable ASCII are never vouched for).
bool PlainlyWellFormed(std::string_view command);
