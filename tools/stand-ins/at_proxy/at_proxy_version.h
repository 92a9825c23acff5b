// The version a stand-in build reports.
#pragma once

extern const int kStandInVersion[3];
