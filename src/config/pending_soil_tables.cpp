// Placeholders of the soil and irrigation steps: "[soil_table]",
// "[irrigation]" and "[irrigation_table]" are not read yet, so the
// irrigation switch stays 0.  The soil and irrigation sources replace these.

#include "config/defaultini.h"

void defaultini::readSoilTable(int /*variant*/) {}
void defaultini::readIrrigationTable(int /*variant*/) {}
void defaultini::check_irrig_Codes(int /*position*/) {}
