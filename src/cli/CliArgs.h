#pragma once

// The command line of trackmere-cli: a command, then its options (in any order, "--name value"
// or "--name=value") and its operands; "--" ends the options.

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct TCliOption {
    const char* Name; // without the leading "--"
    bool TakesValue;
};

struct TCliArgs {
    QMap<QString, QString> Values; // options with a value; the last one given wins
    QSet<QString> Flags;           // options without one
    QStringList Operands;

    bool Has(const QString& name) const { return Flags.contains(name) || Values.contains(name); }
    QString Value(const QString& name) const { return Values.value(name); }
};

// Reads args (the words after the command) against the command's options. On a fault, empty
// with the reason in *error.
std::optional<TCliArgs> ParseCliArgs(const QStringList& args,
                                     const std::vector<TCliOption>& options, QString* error);

// A whole number in [min, max]; none for anything else (signs, spaces, fractions, overflow).
std::optional<int> ParseCliInt(const QString& text, int min, int max);

// "1,3-5" -> 1, 3, 4, 5 in the order given, each once; every number in [min, max]. None with the
// reason in *error for a malformed list or a number out of range.
std::optional<std::vector<int>> ParseTrackList(const QString& text, int min, int max,
                                               QString* error);
