#pragma once
// A list of pairs (`splitview diff --pairs FILE`), so that a batch too large for one machine can
// be split by a job runner. UTF-8 text, one pair a line, IMAGE then OTHER, each a path relative
// to the current folder or absolute:
// - a line with a tab in it is split at that tab (exactly one), and each side is taken as it
//   stands, blanks and quotes included (what `paste` writes);
// - any other line is two words as a POSIX shell splits them (what `shlex.join` or
//   `printf '%q'` write): blanks separate words; '...' keeps everything up to the next ';
//   "..." keeps everything up to the next unescaped ", where a backslash escapes only \, ", $
//   and `; elsewhere a backslash keeps the character after it; a # that starts a word starts a
//   comment up to the end of the line.
// A blank line, and a line whose first non-blank character is #, are skipped. A carriage return
// at the end of a line is dropped.

#include "Folders.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace batch {

// The pairs of text in order, each named after its IMAGE as written. Throws EIEError
// "NAME:LINE: what is wrong" (NAME the list's name as given) for the first line that does not
// name exactly two files.
std::vector<TPair> ParsePairsList(const QByteArray& text, const QString& listName);

// ParsePairsList of the file at path, or of standard input when path is "-" (named "standard
// input" in messages). Throws EIEError naming the file when it cannot be read.
std::vector<TPair> ReadPairsList(const QString& path);

} // namespace batch
