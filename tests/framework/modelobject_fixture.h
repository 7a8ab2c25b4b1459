#pragma once
// A minimal model component for the framework tests: a name, a logger, a
// control file and a small grid geometry.

#include <string>

#include "framework/modelobject.h"

class TestComponent : public modelobject {
public:
    explicit TestComponent(Logger* log, const std::string& controlFile = "", const std::string& componentName = "snow")
        : modelobject(log, controlFile, false, false, false, "", "") {
        name = componentName;
        if (!controlFile.empty()) openControlFile();
    }
    void setGeometry(int rows, int columns) {
        nrows = rows;
        ncols = columns;
        firstRow = 1;
        lastRow = rows;
    }
    void setRange(const RowColumnRange* range) { rowColumnRange = range; }
    ControlFileStream& file() { return controlFile; }
    const std::string& rest() const { return restOfLine; }
};
