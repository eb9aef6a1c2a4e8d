#include <cstddef>
#include <cstdint>
#include <string>

#include "connectivity/pdu.h"

// Any byte string handed to the decoder: no crash, no read outside the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    PDU pdu(text.c_str());
    if (pdu.decode()) {
        QByteArray description;
        describeUserDataHeader(pdu.udhText, description);
    }
    QByteArray description;
    describeUserDataHeader(QByteArray(text.c_str()), description);
    return 0;
}
