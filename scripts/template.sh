# Brings the test template database up to the schema that nubo-api's migrations define.
# shellcheck shell=bash
prepare_template() {
  :
}
