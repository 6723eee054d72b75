// What went wrong, told on standard error; standard output keeps the console texts.
#pragma once

// One line on standard error, "quillomar: FILE: CAUSE".
void reportFileError(const char* fileName, const char* cause);

// One line on standard error, "quillomar: PROBLEM", for a problem that names no file.
void reportProblem(const char* problem);
