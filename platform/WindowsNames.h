#pragma once
// Windows names shared by the file layer and the UnRAR layer: the system's 8-bit text turned into
// the UTF-16 the wide calls take, and the names Windows reads as its devices. Header-only, so that
// neither library has to link the other; included only by *_windows.cpp files.

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace windows_names {

// The ANSI code page's text as UTF-16; empty for empty text.
inline std::wstring fromAnsi(const std::string& text)
{
    const int size = static_cast<int>(text.size());
    const int length = text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

// Whether Windows reads the path's last part as one of its devices: the part before the first
// dot, without trailing spaces, in any case ("nul.rar", "Con", "COM1 .rar").
inline bool namesDevice(const std::wstring& path)
{
    static const wchar_t* const devices[]
        = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"COM0", L"COM1", L"COM2", L"COM3", L"COM4", L"COM5",
            L"COM6", L"COM7", L"COM8", L"COM9", L"COM\u00B9", L"COM\u00B2", L"COM\u00B3", L"LPT0", L"LPT1", L"LPT2",
            L"LPT3", L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3"};
    const size_t slash = path.find_last_of(L"\\/:");
    std::wstring stem = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    stem = stem.substr(0, stem.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (wchar_t& c : stem)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return std::any_of(std::begin(devices), std::end(devices), [&](const wchar_t* device) { return stem == device; });
}

} // namespace windows_names
