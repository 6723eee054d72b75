// What went wrong with a file, told on standard error; standard output keeps the console texts.
#pragma once

// One line on standard error, "quillomar: FILE: CAUSE".
void reportFileError(const char* fileName, const char* cause);
