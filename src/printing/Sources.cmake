# The remarks dialog and printing.
target_sources(ostrel_qt PRIVATE
    printing/Printing.cpp printing/Printing.h
    printing/RemarksDialog.cpp printing/RemarksDialog.h
)
