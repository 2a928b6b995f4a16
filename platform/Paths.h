#pragma once
// Names as the containers store them (8-bit text from Windows, NUL-padded)
// and as the window shows them, turned into paths for this system.

#include <QString>
#include <string>

// The stored bytes up to their first NUL.
std::string textUpToNul(const std::string& bytes);

// A stored name as a path: up to the first NUL; where the separator is '/', a
// backslash is a separator too, since the containers come from Windows.
std::string storedNameToPath(const std::string& storedName);

// A name typed into the window as a path in the system's 8-bit encoding.
std::string typedTextToPath(const QString& text);

// Stored 8-bit text as the window shows it: up to the first NUL.
QString storedTextForDisplay(const std::string& bytes);

// The target folder the window starts with: "c:\temp\" on Windows, elsewhere
// the system's temporary folder followed by the separator.
QString defaultTargetFolder();
