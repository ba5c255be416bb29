// The constants installed in the module table.
#ifndef WRAP_CONSTANTS_H
#define WRAP_CONSTANTS_H

namespace wrap {

struct Constant {
    const char *name;
    int value;
};

// Numbers installed in the module table, ended by a null name.
extern const Constant kConstants[];

} // namespace wrap

#endif
