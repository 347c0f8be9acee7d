# The measurement log's view: an editable window onto a LogText that shows
# only the lines in sight.
target_sources(ostrel_qt PRIVATE app/LogView.cpp app/LogView.h)
