# Books: text of PDF and EPUB files beside pdftotext and pandoc, and extraction into an index
# (bench/books-side-by-side runs them).
add_executable(read_book read_book.cpp)
target_link_libraries(read_book PRIVATE tarvo_pdf tarvo_epub)
tarvo_warnings(read_book)

add_executable(extract_books extract_books.cpp)
target_link_libraries(extract_books PRIVATE tarvo_usecase_source tarvo_filesystem tarvo_index
                      tarvo_index_chunk tarvo_index_vault tarvo_pdf)
tarvo_warnings(extract_books)
