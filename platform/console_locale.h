// The locale the client asks the C runtime for at its start
// (setlocale(LC_ALL, CONSOLE_LOCALE)), on POSIX.
#pragma once

#include <string>

// The user's locale for the character set and "C" for every other category,
// as a glibc composite name, when the environment names one locale for every
// category: the character set is all the client takes from its locale (a
// POSIX console has one, and it serves as both the ANSI and the console code
// page), and loading the other categories costs a dozen files at every
// start. Otherwise "", the user's locale for all categories, so that a
// category naming a locale that is not installed still fails the whole call
// as it would. Also "" where the C library is not glibc.
// Chosen once, from the environment as it was at the first call.
const char* ConsoleLocaleName();

// The same choice from the environment as it is now.
std::string ConsoleLocaleFromEnvironment();
