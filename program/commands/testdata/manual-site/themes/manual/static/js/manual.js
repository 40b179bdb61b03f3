var manual = 1;
