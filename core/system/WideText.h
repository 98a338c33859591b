// UTF-8 <-> UTF-16 for the Windows APIs; the program carries text as UTF-8.
#pragma once
#ifdef _WIN32

#include <string>

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

#endif
