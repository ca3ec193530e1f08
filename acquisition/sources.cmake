# acquisition: the equipment record, frames, addressing and extraction, and
# the exchange with its attempts and the response cache.
set(ZORWEX_ACQUISITION_SOURCES
  command_codes.h command_codes.cpp
  equip.h point_param.h exchange_record.h
  exchange_settings.h exchange_settings.cpp
  frame.cpp addressing.cpp
  point_read.h read_path.cpp
  verdict_text.h verdict_text.cpp)
