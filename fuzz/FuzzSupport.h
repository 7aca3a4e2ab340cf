#pragma once
// Shared by the fuzz harnesses: Qt on the offscreen platform, a private scratch folder for
// inputs that have to be files, the list of extensions and readers the harnesses choose from
// by their input's first byte, and the rule for which failures are acceptable.

#include "IETypes.h"
#include "readers/Registry.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

class TIEBitmap;

namespace fuzz {

// Creates the QApplication (offscreen) once; Qt's image plug-ins and the view need it.
void InitQt();

// A path in this process's scratch folder: "input" plus ".ext" unless ext is empty.
QString ScratchPath(const std::string& ext);
void WriteFile(const QString& path, const uint8_t* data, size_t size);

// Every registered extension, lower case, in registry order, each once. The load harness
// maps its first byte b to LoadExtensions()[(b & 0x7F) % (size + 1)] (index size: no
// extension) and upper-cases the extension when b & 0x80.
const std::vector<std::string>& LoadExtensions();
uint8_t LoadSelector(const std::string& ext); // the first byte that picks ext ("" for none)

// Registry readers not written by us (everything but PCX, DCX and BMP; PSD keeps the library
// for what its own merged-image reader leaves), in registry order; the
// library harness picks LibraryReaders()[b % size].
const std::vector<const readers::ImageReader*>& LibraryReaders();
bool IsOwnReader(const readers::ImageReader& r);

// Reports a failure that must never happen and aborts, so libFuzzer keeps the input.
[[noreturn]] void Finding(const std::string& what);

// Reads every byte of a decoded image (pixels, palette use, alpha), so a bitmap smaller than
// it claims shows up under AddressSanitizer; checks the basic invariants.
void TouchBitmap(const TIEBitmap& bmp);

// Runs fn. Returns true when it succeeded, false when it failed the way bad input must fail:
// ENotMyFormat, or an EIEError with a message. Anything else is a finding.
template <class F> bool Guarded(F&& fn) {
    try {
        fn();
        return true;
    } catch (const readers::ENotMyFormat&) {
        return false;
    } catch (const EIEError& e) {
        if (!e.what() || !*e.what()) Finding("an EIEError without a message");
        return false;
    } catch (const std::bad_alloc&) {
        Finding("std::bad_alloc: an allocation the memory budget should have refused");
    } catch (const std::exception& e) {
        Finding(std::string("an exception that is not an EIEError: ") + typeid(e).name() + ": " +
                e.what());
    } catch (...) {
        Finding("an exception of unknown type");
    }
}

} // namespace fuzz
