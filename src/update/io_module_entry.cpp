// The module's one exported symbol; everything else in it stays hidden.
#include "update/archive_unpack.hpp"
#include "update/https_fetch.hpp"
#include "update/io_module.hpp"

extern "C" __attribute__((visibility("default"))) const quor::update::IoEntry* quor_update_io_entry() {
  static const quor::update::IoEntry entry{quor::update::io_interface_version, &quor::update::https_get,
                                           &quor::update::unpack_archive};
  return &entry;
}
