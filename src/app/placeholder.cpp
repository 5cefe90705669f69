// placeholder until the application object exists
