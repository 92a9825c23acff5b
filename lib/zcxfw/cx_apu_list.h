// Scanning the always-permitted-users list file.
#pragma once

struct ApuScan {
    bool permitted = false;
    bool everyone = false;      // the file holds the line granting every user
    bool openFailed = false;
    int openErrno = 0;
    int securityStatus = 0;     // open status of the file checks (0 when they passed)
    bool readFailed = false;
    int readErrno = 0;
};

// Opens path with every ownership and permission check and looks for user. Lines longer than
// the 1023-character line limit are ignored whole.
ApuScan scanApuList(const char* path, const char* user);
