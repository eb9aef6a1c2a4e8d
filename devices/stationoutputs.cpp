/*
 * Builds IO-Warrior port words from remembered pin levels and turns a device's set value into a
 * plan for the channel LEDs. Each word is rebuilt from the model's fixed bits plus the bits of
 * pins not recorded as off, so switching one pin keeps the others at their levels. The caller owns
 * that record and must pass the same one to successive switch calls.
 */
#include "devices/stationoutputs.h"

namespace StationOutputs {

namespace {
// The order defines the PinOff indexes: pin 9 sits at index 3, not 1.
constexpr int kPins[kPinCount] = {8, 13, 14, 9, 10, 11, 12, 16, 17, 18, 19};
} // namespace

int pinIndex(int pin)
{
    for (int i = 0; i < kPinCount; ++i)
        if (kPins[i] == pin)
            return i;
    return -1;
}

int portBit(int model, int pin)
{
    const bool lowPins = pin >= 8 && pin <= 14;
    const bool channelPins = pin >= 16 && pin <= 19;
    switch (model) {
    case 24:
        return lowPins ? pin : -1;
    case 40:
        return (lowPins || channelPins) ? pin : -1;
    // Here the bits are shifted: pins 8-14 map to bits 0-6 and pins 16-19 to bits 12-15.
    case 28:
        if (lowPins)
            return pin - 8;
        if (channelPins)
            return pin - 4;
        return -1;
    default:
        return -1;
    }
}

quint32 fixedBits(int model)
{
    switch (model) {
    case 24:
        return 0x80FF; // bits 0-7 and 15
    case 40:
        return 0xF080FF; // bits 0-7, 15 and 20-23
    case 28:
        return 0xF00F80; // bits 7-11 and 20-23
    default:
        return 0;
    }
}

quint32 fullMask(int model)
{
    return model == 24 ? 0xFFFFu : 0xFFFFFFu;
}

quint32 portWord(int model, const PinOff &off)
{
    quint32 word = fixedBits(model);
    for (int i = 0; i < kPinCount; ++i) {
        const int bit = portBit(model, kPins[i]);
        if (bit >= 0 && !off[static_cast<size_t>(i)])
            word |= 1u << bit;
    }
    return word;
}

quint32 switchPinOn(int model, PinOff &off, int pin)
{
    const quint32 word = portWord(model, off);
    const int index = pinIndex(pin);
    // A pin without a line on this model, such as 16 on model 24, is still recorded, but the word
    // does not change.
    if (index >= 0)
        off[static_cast<size_t>(index)] = false;
    const int bit = portBit(model, pin);
    return bit >= 0 ? word | (1u << bit) : word;
}

quint32 switchPinOff(int model, PinOff &off, int pin)
{
    // For model 24 with all pins on, this is 0xFFFF; switching pin 9 off then yields 0xFDFF.
    const quint32 word = portWord(model, off);
    const int index = pinIndex(pin);
    if (index >= 0)
        off[static_cast<size_t>(index)] = true;
    const int bit = portBit(model, pin);
    return word & (bit >= 0 ? fullMask(model) & ~(1u << bit) : fullMask(model));
}

UsgLedPlan usgLedPlan(int usgState)
{
    UsgLedPlan plan;
    switch (usgState) {
    // No channel is lit, yet the pins are still set, unlike in the default case.
    case 0:
        plan.pins = UsgLedPlan::Pins::Set;
        plan.blink = UsgLedPlan::Blink::ErrorUnlessAllowed;
        break;
    case 1:
    case 201:
        plan = {UsgLedPlan::Pins::Set, 1, 1, UsgLedPlan::Blink::ByCalibration};
        break;
    case 2:
    case 202:
        plan = {UsgLedPlan::Pins::Set, 2, 2, UsgLedPlan::Blink::ByCalibration};
        break;
    case 3:
    case 203:
        plan = {UsgLedPlan::Pins::Set, 3, 3, UsgLedPlan::Blink::ByCalibration};
        break;
    case 4:
    case 204:
    case 100:
    case 210:
        plan = {UsgLedPlan::Pins::Set, 4, 4, UsgLedPlan::Blink::ByCalibration};
        break;
    case -1:
    case -2:
        plan.pins = UsgLedPlan::Pins::Set;
        plan.blink = UsgLedPlan::Blink::Error;
        break;
    default:
        break;
    }
    return plan;
}

} // namespace StationOutputs
