# The JOHAP92 to UTF-8 module promises its host the same names as the UTF-8
# to JOHAP92 module: the same entry points, descriptors and tables.
if(NOT ICV_SANITIZE)
  add_test(NAME reading_module_abi COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_module_abi.sh
    $<TARGET_FILE:module_JOHAP92_UTF_8>
    _icv_open _icv_open_attr _icv_iconv _icv_close _icv_iconvctl _icv_iconvstr _icv_max_output
    _generic_iconv_open _generic_iconv _generic_iconv_close
    utf8_desc johap92_desc utf2njh_tbl njh2utf_tbl _lib_version)
endif()
