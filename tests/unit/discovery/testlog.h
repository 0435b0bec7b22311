// Log lines of the code under test, caught instead of written.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> &CaughtLog();
bool LogHas(const std::string &strText);
