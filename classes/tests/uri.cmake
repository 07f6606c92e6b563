# The URI tests run their urllib.parse reference script from the source tree.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/test_uri.cpp PROPERTIES
  COMPILE_DEFINITIONS "QX_URI_REF_SCRIPT=\"${CMAKE_CURRENT_SOURCE_DIR}/uri_ref.py\"")
