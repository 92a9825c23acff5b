// The commented configuration file that install writes: every key with its default.
#pragma once

#include <string>

std::string CommentedConfiguration();
