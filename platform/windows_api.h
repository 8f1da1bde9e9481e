// The Windows API as the client uses it: the platform's own headers on
// Windows, our stand-in elsewhere. Nothing Windows-only lives outside this.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
// The user's locale with its OEM (console) code page.
#define CONSOLE_LOCALE ".OCP"
#else
#include "platform/kernel32.h"
#include "platform/objbase.h"
#include "platform/oleauto.h"
#include "platform/win_types.h"
#include "platform/console_locale.h"
// A POSIX console has one character set, that of the user's locale.
#define CONSOLE_LOCALE ConsoleLocaleName()
#endif
