namespace nubo::api {}
