// What went wrong, told on standard error; standard output keeps the console texts.
#pragma once

#include <string>

// "quillomar: FILE: CAUSE", with FILE as printableName shows it.
std::string fileErrorLine(const char* fileName, const char* cause);

// fileErrorLine as one line on standard error.
void reportFileError(const char* fileName, const char* cause);

// A file's name as text for the console: control characters, which a terminal would obey (a
// name could retitle or clear it, or break its line in two), are written as escapes: \n, \t and
// the like, else three octal digits (\033); a backslash is doubled, so that the text reads back
// one way. C1 controls count too, as raw bytes or in UTF-8 (\302\233). Other bytes stay as they
// are, UTF-8 letters among them. With `forShellQuotes` a single quote is written \' as well: put
// between $' and ', the text is then a word that bash, zsh and ksh take back as the name.
std::string printableName(const char* name, bool forShellQuotes = false);

// One line on standard error, "quillomar: PROBLEM", for a problem that names no file.
void reportProblem(const char* problem);
