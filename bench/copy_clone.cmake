# The clone benchmark mounts an XFS file system with reflink through the
# unit tests' mount helpers, which come with GoogleTest's header.
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
target_include_directories(copy_clone_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit/common)
target_link_libraries(copy_clone_bench PRIVATE GTest::gtest)
