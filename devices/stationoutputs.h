#pragma once

#include <QtGlobal>

#include <array>

// How the station's logical output pins sit in the IO-Warrior port word of each model, and
// which channel LEDs the connected UltraSoundGates light. "On" drives a line high; an LED
// lights when its line is low.
namespace StationOutputs {

constexpr int kPinCount = 11;

// Remembered levels, true when the pin is driven low, in the order 8, 13, 14, 9, 10, 11, 12,
// 16, 17, 18, 19.
using PinOff = std::array<bool, kPinCount>;

// Index of a logical pin in PinOff, -1 for any other number.
int pinIndex(int pin);

// Bit of a logical pin in the port word of a model (24, 40, 28), -1 when it has no line.
int portBit(int model, int pin);

// Bits no pin owns, always set.
quint32 fixedBits(int model);

// 0xFFFF for model 24, 0xFFFFFF for 40 and 28.
quint32 fullMask(int model);

// The word of the remembered levels.
quint32 portWord(int model, const PinOff &off);

// The words setIOWarriorPinOn / setIOWarriorPinOff send; they also record the new level in off.
quint32 switchPinOn(int model, PinOff &off, int pin);
quint32 switchPinOff(int model, PinOff &off, int pin);

// What the channel LEDs do for a device set value.
struct UsgLedPlan
{
    enum class Pins
    {
        Unchanged,
        Set
    };
    enum class Blink
    {
        Nothing,
        ByCalibration,
        Error,
        ErrorUnlessAllowed
    };
    Pins pins = Pins::Unchanged;
    int channelsLit = 0; // pins 16 .. 15 + channelsLit go off (lit), the others on
    int channelsConsidered = 0;
    Blink blink = Blink::Nothing;
};

UsgLedPlan usgLedPlan(int usgState);

} // namespace StationOutputs
