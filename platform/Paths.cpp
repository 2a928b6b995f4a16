/*
 * Converts names between stored 8-bit bytes, typed text and paths, cutting stored names at the
 * first NUL before any other step.
 */
#include "platform/Paths.h"

#include <QDir>
#include <algorithm>

std::string textUpToNul(const std::string& bytes)
{
    // Without a NUL, find() gives npos and substr() keeps everything.
    return bytes.substr(0, bytes.find('\0'));
}

std::string storedNameToPath(const std::string& storedName)
{
    std::string path = textUpToNul(storedName);
#ifndef _WIN32
    // "dir\a.txt" becomes "dir/a.txt"; Windows accepts the backslash as it is.
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

std::string typedTextToPath(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

QString storedTextForDisplay(const std::string& bytes)
{
    return QString::fromLocal8Bit(textUpToNul(bytes));
}

QString defaultTargetFolder()
{
#ifdef _WIN32
    return QStringLiteral("c:\\temp\\");
#else
    return QDir::toNativeSeparators(QDir::tempPath()) + QDir::separator();
#endif
}
