#pragma once
// The section "[snow_model]" of the storage content file: the contents of the
// three linear storages of the glacier runoff of every subbasin.

#include <string>
#include <vector>

class Logger;

// The storage contents per subbasin position 1..n (index 0 unused).
struct GlacierRunoffStorages {
    std::vector<double> ice, firn, snow;
};

// Logs the mismatch of one stored value against the control file's set-up
// and throws 71.
[[noreturn]] void reportGlacierStorageMismatch(Logger* log, const std::string& label, double controlValue,
                                               double storedValue);

// Reads the section from the file at path into storages (each of n + 1
// values).  A file that cannot be opened or holds no section is a cold start:
// two WARNING entries, storages unchanged, false.  A stored count or
// subbasin number that differs from the set-up ends with 71, and so does a
// content that cannot be read or is no amount (NaN, infinite or below 0); the
// storages are then unchanged as well.
bool readGlacierStorageSection(Logger* log, const std::string& path, int n, GlacierRunoffStorages& storages);
