#pragma once
#include <string>
#include <vector>

// Sorts file names in place, ignoring the case of ASCII letters; other bytes compare as signed
// characters, so bytes from 0x80 up (UTF-8 sequences) come before every ASCII character. A name
// that is a prefix of another comes first. Unstable: names equal but for case keep no order.
void sortStringVector(std::vector<std::string>& names);
