// The keys: s saves what is shown, Escape quits.
#pragma once

// The toolkit's keyboard callback.
void keyboard(unsigned char key, int x, int y);
// Gives the display its video mode back, prints the closing lines and ends with status 1.
[[noreturn]] void quit();
