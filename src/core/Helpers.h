#pragma once

#include <QString>

#include <cstdint>

// n in decimal with a leading "0" when n is 9 or less (7 -> "07", 12 -> "12", 100 -> "100").
QString TwoDigits(int64_t n);

// Whole seconds as TwoDigits(minutes) ":" TwoDigits(seconds); minutes are not capped.
QString TimeText(int64_t seconds);

// The folder prefix: empty stays empty, otherwise "/" is appended unless present.
QString AddTrailingBackslash(const QString& path);

// False when the file does not exist; true when it cannot be opened for reading and writing
// or another open file holds an exclusive flock on it.
bool IsFileInUse(const QString& path);

// Blocks the calling thread for at least ms milliseconds without processing events.
void WaitMilliseconds(int ms);

// Size in bytes, -1 when there is no such file.
int64_t GetFileSizeOf(const QString& path);

// Removes * / : < > ? \ and |; everything else stays, the double quote included.
QString StripFileNameChars(QString text);

// Rounds to the nearest integer, halves to even (the rounding the program uses throughout).
int64_t RoundHalfEven(double value);

// Elapsed whole seconds since a steady-clock start, rounded half to even.
class TStopwatch {
public:
    TStopwatch();
    void Restart();
    double Seconds() const;
    int64_t RoundedSeconds() const { return RoundHalfEven(Seconds()); }

private:
    int64_t StartNs_;
};
