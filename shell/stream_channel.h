// One record per standard stream: how the child's side of that stream is made.
#pragma once

#include <termios.h>

#include <string>

enum StreamType : int { TTY_TYPE = 0, PIPE_TYPE = 1 };

// sameAs values: the index of the earlier stream whose channel is shared, or an own channel.
enum : int { SAME_AS_STDIN = 0, SAME_AS_STDOUT = 1, OWN_CHANNEL = 3 };

struct StreamChannel {
    int type = PIPE_TYPE;
    int sameAs = OWN_CHANNEL;
    int master = -1;
    int slave = -1;
    std::string parentTtyName;
    std::string childTtyName;
    struct termios savedTermios {};
    int pipeFds[2] = {-1, -1};
};
