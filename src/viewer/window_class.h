// The window's class, by which desktops group the program's windows and match its desktop entry.
#pragma once

// Gives the window the toolkit made (its own or the game mode's) the class desktops know it by.
void setWindowClass();
