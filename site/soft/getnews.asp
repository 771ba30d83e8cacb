<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Tessaly 新闻</title></head>
<body><p>暂无新闻。</p></body></html>
