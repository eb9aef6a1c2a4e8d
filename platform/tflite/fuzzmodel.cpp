// libFuzzer entry: any bytes as a model file, then interpreter, allocation and one invoke.
// Whatever the bytes, the runtime must refuse or run them without a memory error.

#include "platform/tflite/c_api.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vespera.tflite.warning=false"));
        return true;
    }();
    (void)quiet;
    // Odd sizes are read from 4 bytes past an 8-byte boundary: 64-bit values inside the file
    // then lie misaligned in memory, as they may in a buffer the caller hands over.
    std::vector<uint64_t> storage(size / 8 + 2);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(storage.data()) + (size % 2 ? 4 : 0);
    if (size > 0)
        std::memcpy(bytes, data, size);
    TfLiteModel *model = TfLiteModelCreate(bytes, size);
    if (!model)
        return 0;
    if (TfLiteInterpreter *interpreter = TfLiteInterpreterCreate(model, nullptr)) {
        // Inputs of more than a million values only make the run slow, not more interesting.
        // The product is checked before each step, so no shape can overflow it.
        constexpr int64_t limit = int64_t(1) << 20;
        bool small = true;
        for (int i = 0; small && i < TfLiteInterpreterGetInputTensorCount(interpreter); ++i) {
            const TfLiteTensor *t = TfLiteInterpreterGetInputTensor(interpreter, i);
            int64_t elements = 1;
            for (int d = 0; small && d < TfLiteTensorNumDims(t); ++d) {
                const int64_t extent = std::max<int64_t>(TfLiteTensorDim(t, d), 1);
                small = extent <= limit / elements;
                elements *= small ? extent : 1;
            }
        }
        if (small && TfLiteInterpreterAllocateTensors(interpreter) == kTfLiteOk)
            TfLiteInterpreterInvoke(interpreter);
        TfLiteInterpreterDelete(interpreter);
    }
    TfLiteModelDelete(model);
    return 0;
}
