#include <cmath>
#include <cstddef>
#include <cstdint>

#include "devices/chargervalues.h"
#include "devices/vedirectframehandler.h"
#include "devices/weathertelegrams.h"

// Any byte string from a serial line, to the charger's frame parser and the weather sensor's
// telegram buffer: no crash, no access outside the parser's fields, bounded buffers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    VeDirectFrameHandler handler;
    handler.rxData(bytes);
    if (handler.fieldCount() > VeDirectFrameHandler::tableSize)
        __builtin_trap();
    vedirect::valuesFrom(handler);

    // The decoders on their own, as any framing may hand them: values in range or gaps, texts
    // without control characters.
    for (const weather::Record &r : {weather::decodeThies(bytes), weather::decodeSws250(bytes)}) {
        if (!std::isnan(r.precipitation) &&
            (r.precipitation < 0 || r.precipitation > weather::maxPrecipitationPerHour / 60))
            __builtin_trap();
        if (r.wmoCode.size() > weather::maxWmoCodeLength && r.wmoCode != QLatin1String("XX"))
            __builtin_trap();
        for (const QString &text : {r.wmoCode, r.logText}) {
            for (const QChar c : text) {
                if (c.category() == QChar::Other_Control)
                    __builtin_trap();
            }
        }
    }

    weather::TelegramBuffer buffer;
    // Fed whole and in two pieces, as a serial line may split it.
    buffer.feed(bytes);
    buffer.feed(bytes.left(int(size / 2)));
    buffer.feed(bytes.mid(int(size / 2)));
    if (buffer.pending().size() > weather::bufferLimit)
        __builtin_trap();
    return 0;
}
