namespace qvn { int app_stub() { return 0; } }
