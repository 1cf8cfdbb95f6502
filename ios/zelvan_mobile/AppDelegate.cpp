// The application delegate; filled in with the launch sequence.
