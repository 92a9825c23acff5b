// Arbitrary bytes as the local hosts file: look-ups both ways and the completion of a half-known
// remote client.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../support/fuzz_input_file.h"
#include "remote_client_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = WriteFuzzInputFile(data, size);
    // A name may be missing, in which case the result is empty; any address found must be text
    // that inet_pton takes as IPv4.
    for (const char* name : {"localhost", "gate.example", "GATE"}) {
        const std::string address = HostsFileAddressOf(path, name);
        struct in_addr parsed;
        if (!address.empty() && inet_pton(AF_INET, address.c_str(), &parsed) != 1) std::abort();
    }
    // The results are not checked; these look-ups only have to survive the input.
    for (const char* address : {"127.0.0.1", "10.1.2.3", "1"}) HostsFileNameOf(path, address);

    // Completion may fill in the missing half but must keep the half that was given, whatever the
    // file says.
    RemoteClientInfo byName{"", "gate.example"};
    CompleteRemoteClientInfo(path, &byName);
    if (byName.host != "gate.example") std::abort();
    RemoteClientInfo byAddress{"10.1.2.3", ""};
    CompleteRemoteClientInfo(path, &byAddress);
    if (byAddress.address != "10.1.2.3") std::abort();
    return 0;
}
